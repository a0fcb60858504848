#include "engine/kit/fft.h"

#include "engine/kit/aligned_vector.h"
#include "engine/kit/fft_backend.h"
#include "engine/kit/lanes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/kit/simd.h"

namespace quenlith::kit {

#if !QUENLITH_FFTW

namespace {

constexpr double kPi = 3.14159265358979323846;

unsigned ReverseBits(unsigned value, unsigned bits) {
    unsigned r = 0;
    for (unsigned b = 0; b < bits; ++b) r |= ((value >> b) & 1u) << (bits - 1 - b);
    return r;
}

unsigned Log2(unsigned n) {
    unsigned bits = 0;
    while ((1u << bits) < n) ++bits;
    return bits;
}

// pi/2 in three parts: the first two have 33 significant bits, so their
// products with the small multiples below are exact.
constexpr double kHalfPiHigh = 0x1.921fb544p+0;
constexpr double kHalfPiMid = 0x1.0b4611a6p-34;
constexpr double kHalfPiLow = 0x1.3198a2e037073p-69;

// The sine of angle a where it is near 0 or the cosine where it is near 0,
// from the distance r of a to the nearest multiple m of pi/2: the function is
// then +-sin(r), with the sign of its quadrant.
double NearZeroValue(double a, bool cosine) {
    const long m = std::lround(a / (kPi / 2.0));
    const double md = static_cast<double>(m);
    const double r = ((a - md * kHalfPiHigh) - md * kHalfPiMid) - md * kHalfPiLow;
    const double s = r - r * r * r / 6.0;
    const long quadrant = ((m % 4) + 4) % 4;
    // sin(m pi/2 + r) = sin r, -sin r for m = 0, 2 (mod 4);
    // cos(m pi/2 + r) = -sin r, sin r for m = 1, 3 (mod 4).
    if (cosine) return quadrant == 1 ? -s : s;
    return quadrant == 2 ? -s : s;
}

// The cosine and sine of a table angle, rounded to float. Near a zero of the
// function the libraries disagree on the last bits of their tiny result (one
// gives cos(-pi/2 as a double) = 6.123234e-17, another 6.12303e-17), and a
// tiny twiddle still moves the transforms' last bits; the value there is
// worked out from the angle itself, the same on every build.
constexpr double kNearZero = 1e-6;

float TableCos(double a) {
    const double c = std::cos(a);
    return static_cast<float>(c != 0.0 && std::fabs(c) < kNearZero ? NearZeroValue(a, true) : c);
}

float TableSin(double a) {
    const double s = std::sin(a);
    return static_cast<float>(s != 0.0 && std::fabs(s) < kNearZero ? NearZeroValue(a, false) : s);
}

}  // namespace

#if QUENLITH_HAS_LANES4
namespace {

// What the vector passes read of a plan (its tables belong to the plan).
struct FftPlanView {
    unsigned m;          // M = N/2 complex points
    float inverseScale;  // 1/N, by which the inverse scales
    const float* splitRe;
    const float* splitIm;  // W^k = e^(-2 pi i k / N), k < M
    unsigned firstRadix;   // 4, 8 or 16 points per first-pass block
    const std::uint32_t* firstIndex;
    unsigned firstCount;  // first-pass blocks / 4: the entries of firstIndex
    const float* passTwiddles;
    const float* lastPassTwiddles;  // the last radix pass's
    bool fusedSplit;                // forward: last pass and split in one (M >= 32)
};

// Where the inverse's last pass puts the frame: into its output (acc null),
// or acc[j ^ N/2] += frame[j] * window[j ^ N/2]. A plain aggregate: `{}`
// gives both null.
struct FftSink {
    const float* window;
    float* acc;
};

namespace sse2 {
using Lanes = Lanes4;
#include "engine/kit/fft_passes.inc"
}  // namespace sse2

#if QUENLITH_HAS_AVX2_TARGET
QUENLITH_AVX2_BEGIN
namespace avx2 {
using Lanes = Lanes8;
#include "engine/kit/fft_passes.inc"
}  // namespace avx2
QUENLITH_AVX2_END
#endif

}  // namespace
#endif  // QUENLITH_HAS_LANES4

// The real transform of N points runs as a complex transform of M = N/2
// points on z[n] = x[2n] + i x[2n+1], followed (forward) or preceded
// (inverse) by the split into the spectra of the even and odd samples:
//   X[k] = E[k] + W^k O[k],  X[M-k] = conj(E[k] - W^k O[k]),  W = e^(-2 pi i / N).
//
// The complex transform is an iterative decimation in time, in place in the
// caller's output buffer (N/2 + 1 bins hold the M complex values). Its first
// pass gathers its input in bit-reversed order straight from the caller's
// source, so no separate permutation pass runs; the inverse computes the
// half-size spectrum from the bins inside that same gather. Between passes
// the data is kept in groups of four complex values stored as four real
// parts then four imaginary parts, so that each SSE2 register holds one
// component of four points; the last pass writes plain interleaved values.
// The vector passes (fft_passes.inc) are written once over a lane type and
// compiled at four lanes (SSE2) and at eight (AVX2), with the same
// operations in the same order, so both give the same bits: at eight lanes
// the first passes run two 4-wide jobs side by side, one in each 128-bit
// half of a register, and from the radix passes on a register holds two
// adjacent groups.
//
// All tables belong to the plan and are only read after construction.
namespace {

class BuiltInFft final : public RealFft::Backend {
public:
    explicit BuiltInFft(int order) : n_(1u << order), m_(n_ / 2) {
        splitRe_.resize(m_);
        splitIm_.resize(m_);
        for (unsigned k = 0; k < m_; ++k) {
            const double a = -2.0 * kPi * k / n_;
            splitRe_[k] = TableCos(a);
            splitIm_[k] = TableSin(a);
        }
        vectorised_ = QUENLITH_HAS_LANES4 && m_ >= 16;
        fusedSplit_ = vectorised_ && m_ >= 32;
        // From 128 points on every radix pass has q >= 8 and the last pass
        // pairs its groups, so the 8-wide twiddle layout serves all of them.
        avx2_ = QUENLITH_HAS_AVX2_TARGET && vectorised_ && m_ >= 64 && CurrentSimdLevel() == SimdLevel::kAvx2;
        if (vectorised_)
            BuildVectorTables();
        else
            BuildScalarTables();
    }

    void Forward(const float* in, Complex32* out) const override { ForwardBody<false>(in, out, nullptr); }

    // The window and the half swap happen in the first pass's loads: the
    // products are those the caller would form, so the bins are Forward's.
    bool ForwardWindowedSwap(const float* in, const float* window, Complex32* out) const override {
        ForwardBody<false>(in, out, window);
        return true;
    }

    // The first pass skips the inputs it knows to be zero. Against Forward
    // the bins can differ only in the sign of a zero: x + 0 is x except for
    // x = -0, and a zero sign never changes a nonzero sum or a square.
    void ForwardHalfZero(const float* in, Complex32* out) const override {
        if (vectorised_ && firstRadix_ == 16) {
            ForwardBody<true>(in, out, nullptr);
            return;
        }
        Forward(in, out);
    }

    void Inverse(const Complex32* in, float* out) const override { InverseBody(in, out, nullptr, nullptr); }

    // The last pass adds its products into the accumulator instead of
    // storing the frame: the same products, the same single addition each.
    bool InverseWindowedAdd(const Complex32* in, const float* window, float* work, float* acc) const override {
        if (!vectorised_) return false;
        InverseBody(in, work, window, acc);
        return true;
    }

private:
    // window: null, or the window the input is multiplied by before its
    // halves are swapped.
    template <bool kHalfZero>
    void ForwardBody(const float* in, Complex32* out, const float* window) const {
#if QUENLITH_HAS_LANES4
        if (vectorised_) {
            float* data = reinterpret_cast<float*>(out);
#if QUENLITH_HAS_AVX2_TARGET
            if (avx2_) return avx2::Forward<kHalfZero>(plan_, in, data, window);
#endif
            return sse2::Forward<kHalfZero>(plan_, in, data, window);
        }
#endif
        ScalarForward(in, out, window);
    }

    // acc null: the frame into out; else acc[j ^ N/2] += frame[j] *
    // window[j ^ N/2], out being the workspace (vector path only).
    void InverseBody(const Complex32* in, float* out, const float* window, float* acc) const {
#if QUENLITH_HAS_LANES4
        if (vectorised_) {
            const float* bins = reinterpret_cast<const float*>(in);
#if QUENLITH_HAS_AVX2_TARGET
            if (avx2_) return avx2::Inverse(plan_, bins, out, {window, acc});
#endif
            return sse2::Inverse(plan_, bins, out, {window, acc});
        }
#endif
        (void)window, (void)acc;
        ScalarInverse(in, out);
    }

    // ---- plain radix-2 path: the smallest size and builds without SSE2 ----

    void BuildScalarTables() {
        const unsigned bits = Log2(m_);
        bitrev_.resize(m_);
        for (unsigned i = 0; i < m_; ++i) bitrev_[i] = ReverseBits(i, bits);
        twiddleRe_.resize(m_ / 2);
        twiddleIm_.resize(m_ / 2);
        for (unsigned k = 0; k < m_ / 2; ++k) {
            const double a = -2.0 * kPi * k / m_;
            twiddleRe_[k] = TableCos(a);
            twiddleIm_[k] = TableSin(a);
        }
    }

    void ScalarForward(const float* in, Complex32* out, const float* window) const {
        if (window == nullptr) {
            for (unsigned i = 0; i < m_; ++i) out[bitrev_[i]] = {in[2 * i], in[2 * i + 1]};
        } else {
            for (unsigned i = 0; i < m_; ++i) {
                const unsigned f = (2 * i) ^ m_;
                out[bitrev_[i]] = {in[f] * window[f], in[f + 1] * window[f + 1]};
            }
        }
        ScalarPasses<false>(out);
        const Complex32 z0 = out[0];
        out[0] = {z0.re + z0.im, 0.0f};
        out[m_] = {z0.re - z0.im, 0.0f};
        for (unsigned k = 1; k <= m_ / 2; ++k) {
            const Complex32 a = out[k];
            const Complex32 b = {out[m_ - k].re, -out[m_ - k].im};  // conj(Z[M-k])
            // E = (a + b) / 2, O = -i (a - b) / 2, T = W^k O
            const float er = 0.5f * (a.re + b.re), ei = 0.5f * (a.im + b.im);
            const float or_ = 0.5f * (a.im - b.im), oi = -0.5f * (a.re - b.re);
            const float wr = splitRe_[k], wi = splitIm_[k];
            const float tr = wr * or_ - wi * oi, ti = wr * oi + wi * or_;
            out[k] = {er + tr, ei + ti};
            out[m_ - k] = {er - tr, ti - ei};
        }
    }

    void ScalarInverse(const Complex32* in, float* outFloats) const {
        Complex32* out = reinterpret_cast<Complex32*>(outFloats);
        const float scale = inverseScale_;
        // Bin 0 and bin N/2: only their real parts take part.
        const float x0 = in[0].re, xm = in[m_].re;
        out[0] = {(x0 + xm) * scale, (x0 - xm) * scale};
        for (unsigned k = 1; k <= m_ / 2; ++k) {
            const Complex32 a = in[k];
            const Complex32 b = {in[m_ - k].re, -in[m_ - k].im};  // conj(X[M-k])
            const float er = a.re + b.re, ei = a.im + b.im;
            const float dr = a.re - b.re, di = a.im - b.im;
            const float wr = splitRe_[k], wi = splitIm_[k];  // O = d conj(W^k)
            const float or_ = dr * wr + di * wi, oi = di * wr - dr * wi;
            // Z[k] = E + i O, Z[M-k] = conj(E - i O)
            out[bitrev_[k]] = {(er - oi) * scale, (ei + or_) * scale};
            out[bitrev_[m_ - k]] = {(er + oi) * scale, (or_ - ei) * scale};
        }
        ScalarPasses<true>(out);
    }

    template <bool kInverse>
    void ScalarPasses(Complex32* data) const {
        for (unsigned len = 2; len <= m_; len <<= 1) {
            const unsigned half = len / 2, step = m_ / len;
            for (unsigned base = 0; base < m_; base += len) {
                for (unsigned j = 0; j < half; ++j) {
                    const float wr = twiddleRe_[j * step];
                    const float wi = kInverse ? -twiddleIm_[j * step] : twiddleIm_[j * step];
                    Complex32& p = data[base + j];
                    Complex32& q = data[base + j + half];
                    const float tr = q.re * wr - q.im * wi, ti = q.re * wi + q.im * wr;
                    q = {p.re - tr, p.im - ti};
                    p = {p.re + tr, p.im + ti};
                }
            }
        }
    }

    // ---- vector path ----

    void BuildVectorTables() {
        const unsigned bits = Log2(m_);
        firstRadix_ = bits % 2 == 1 ? 8 : bits >= 6 ? 16 : 4;
        // The first pass computes blocks of firstRadix_ points; four blocks
        // whose inputs start at r, r+1, r+2, r+3 run side by side.
        const unsigned blocks = m_ / firstRadix_, blockBits = Log2(blocks);
        firstIndex_.resize(blocks / 4);
        for (unsigned j = 0; j < blocks / 4; ++j) firstIndex_[j] = ReverseBits(j, blockBits);
        // Radix-4 passes: for every group of four k, the twiddles
        // w^k, w^2k, w^3k (w = e^(-2 pi i / L)) as four real parts then four
        // imaginary parts each; for the AVX2 kernels groups of eight k, eight
        // real parts then eight imaginary parts (the same values, 6q per
        // pass either way).
        // For t = 1 and 2 the angle -2 pi t k / L is, bit for bit, the split
        // table's angle -2 pi K / N with K = t k N / L (the two differ by
        // powers of two, which scale exactly), so those twiddles are read
        // from it; only t = 3 needs the cosine and sine worked out.
        const unsigned width = avx2_ ? 8 : 4;
        float re[8], im[8];
        for (unsigned q = firstRadix_; q < m_; q *= 4) {
            const unsigned len = 4 * q, stride = n_ / len;
            lastPassTwiddles_ = passTwiddles_.size();
            for (unsigned k0 = 0; k0 < q; k0 += width)
                for (unsigned t = 1; t <= 3; ++t) {
                    for (unsigned l = 0; l < width; ++l) {
                        const unsigned k = k0 + l;
                        if (t < 3) {
                            re[l] = splitRe_[t * k * stride];
                            im[l] = splitIm_[t * k * stride];
                        } else {
                            const double a = -2.0 * kPi * t * k / len;
                            re[l] = TableCos(a);
                            im[l] = TableSin(a);
                        }
                    }
                    passTwiddles_.insert(passTwiddles_.end(), re, re + width);
                    passTwiddles_.insert(passTwiddles_.end(), im, im + width);
                }
        }
#if QUENLITH_HAS_LANES4
        plan_ = {m_, inverseScale_, splitRe_.data(), splitIm_.data(), firstRadix_, firstIndex_.data(),
                 static_cast<unsigned>(firstIndex_.size()), passTwiddles_.data(),
                 passTwiddles_.data() + lastPassTwiddles_, fusedSplit_};
#endif
    }

    unsigned n_, m_;
    float inverseScale_ = 1.0f / static_cast<float>(n_);  // 1/N, by which the inverse scales
    bool vectorised_ = false;
    bool avx2_ = false;  // the 8-wide kernels, where the processor has AVX2
    // W^k = e^(-2 pi i k / N), k < M. On a cache line boundary: the 8-wide
    // split reads eight from every eighth k, which with the heaps' 16 bytes
    // (8 in Wine's 32-bit heap) straddled two lines every other time.
    AlignedVector<float> splitRe_, splitIm_;

    // scalar path
    std::vector<std::uint32_t> bitrev_;
    std::vector<float> twiddleRe_, twiddleIm_;  // e^(-2 pi i k / M), k < M/2

    // vector path
    unsigned firstRadix_ = 4;
    std::vector<std::uint32_t> firstIndex_;
    // Every group of twiddles starts on a 16-byte boundary (groups of 24 or
    // 48 floats from an aligned start), for the SSE2 kernels' aligned loads:
    // only those fold into the arithmetic as memory operands, and in 32-bit
    // code, with eight vector registers, an unaligned load of a twiddle is
    // otherwise spilled to the stack and read back.
    AlignedVector<float> passTwiddles_;
    size_t lastPassTwiddles_ = 0;  // offset of the last pass's twiddles
    bool fusedSplit_ = false;      // forward: last pass and split in one (M >= 32)
#if QUENLITH_HAS_LANES4
    FftPlanView plan_{};  // the vector passes' view of the tables above
#endif
};

}  // namespace

std::unique_ptr<RealFft::Backend> MakeFftBackend(int order) { return std::make_unique<BuiltInFft>(order); }

#endif  // !QUENLITH_FFTW

}  // namespace quenlith::kit
