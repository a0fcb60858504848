#pragma once
// Real FFT of one power-of-two size.
//
// A plan owns its twiddle and bit-reversal tables. It is read-only after
// construction: Forward and Inverse are const, allocate nothing and touch no
// shared state, so one plan may be used from several threads at once and each
// processor holds the plans it needs.
//
// There is no process-wide table cache: nothing another plan, engine or
// thread creates or frees can change or release this plan's tables.
//
// Spectrum layout: N/2 + 1 complex bins, real part first, bin 0 (DC) to bin
// N/2 (Nyquist). Forward is unscaled and leaves the imaginary parts of bins 0
// and N/2 at 0; Inverse ignores them and scales by 1/N. Buffers need no
// alignment beyond that of a float.

#include <memory>

namespace quenlith::kit {

struct Complex32 {
    float re;
    float im;
};

constexpr int kMinFftOrder = 4;   // 16 points
constexpr int kMaxFftOrder = 15;  // 32768 points

class RealFft {
public:
    // order: log2 of the transform length, kMinFftOrder ... kMaxFftOrder.
    explicit RealFft(int order);
    ~RealFft();
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int Order() const { return order_; }
    unsigned Size() const { return 1u << order_; }

    // in: Size() floats; out: Size()/2 + 1 bins. in and out must not overlap.
    void Forward(const float* in, Complex32* out) const;
    // Forward for an input whose second half (in[Size()/2] on) is zero: it
    // may skip reading it. The bins equal Forward's, except that a zero may
    // have the other sign; so |X|^2 has exactly Forward's bits.
    void ForwardHalfZero(const float* in, Complex32* out) const;
    // Forward of the frame in * window with its halves swapped (frame[j] =
    // in[j ^ Size()/2] * window[j ^ Size()/2]), the same bits as forming the
    // frame first. scratch (Size() floats) may be used for the frame; the
    // built-in transform forms it inside its first pass instead.
    void ForwardWindowedSwap(const float* in, const float* window, float* scratch, Complex32* out) const;
    // in: Size()/2 + 1 bins; out: Size() floats. in and out must not overlap.
    void Inverse(const Complex32* in, float* out) const;
    // acc[j] += frame[j ^ Size()/2] * window[j] for the frame Inverse gives
    // (each product rounded, then added), the same bits as Inverse then the
    // additions. work (Size() floats) is the transform's workspace; its
    // contents afterwards are unspecified. acc must not overlap in or work.
    void InverseWindowedAdd(const Complex32* in, const float* window, float* work, float* acc) const;

    class Backend;

private:
    int order_;
    std::unique_ptr<Backend> backend_;
};

}  // namespace quenlith::kit
