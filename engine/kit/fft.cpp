#include "engine/kit/fft.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quenlith::kit {

// The real transform of N points runs as a complex transform of M = N/2
// points on z[n] = x[2n] + i x[2n+1], followed (forward) or preceded
// (inverse) by the split into the spectra of the even and odd samples.
class RealFft::Backend {
public:
    explicit Backend(int order)
        : n_(1u << order), m_(n_ / 2), bitrev_(m_), twiddle_(m_), split_(m_ / 2 + 1) {
        const double pi = 3.14159265358979323846;
        unsigned bits = static_cast<unsigned>(order - 1);
        for (unsigned i = 0; i < m_; ++i) {
            unsigned r = 0;
            for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
            bitrev_[i] = r;
        }
        for (unsigned k = 0; k < m_; ++k) {
            double a = -2.0 * pi * k / m_;
            twiddle_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
        }
        for (unsigned k = 0; k <= m_ / 2; ++k) {
            double a = -2.0 * pi * k / n_;
            split_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
        }
    }

    void Forward(const float* in, Complex32* out) const {
        for (unsigned i = 0; i < m_; ++i) out[bitrev_[i]] = {in[2 * i], in[2 * i + 1]};
        Passes<false>(out);
        const Complex32 z0 = out[0];
        out[0] = {z0.re + z0.im, 0.0f};
        out[m_] = {z0.re - z0.im, 0.0f};
        for (unsigned k = 1; k <= m_ / 2; ++k) {
            const Complex32 a = out[k];
            const Complex32 b = {out[m_ - k].re, -out[m_ - k].im};  // conj(Z[M-k])
            // even = (a + b) / 2, odd = -i (a - b) / 2, t = W^k odd
            const float er = 0.5f * (a.re + b.re), ei = 0.5f * (a.im + b.im);
            const float or_ = 0.5f * (a.im - b.im), oi = -0.5f * (a.re - b.re);
            const Complex32 w = split_[k];
            const float tr = w.re * or_ - w.im * oi, ti = w.re * oi + w.im * or_;
            out[k] = {er + tr, ei + ti};
            out[m_ - k] = {er - tr, ti - ei};
        }
    }

    void Inverse(const Complex32* in, float* outFloats) const {
        Complex32* out = reinterpret_cast<Complex32*>(outFloats);
        const float scale = 1.0f / static_cast<float>(n_);
        // Bin 0 and bin N/2: only their real parts take part.
        {
            const float x0 = in[0].re, xm = in[m_].re;
            out[0] = {(x0 + xm) * scale, (x0 - xm) * scale};
        }
        for (unsigned k = 1; k <= m_ / 2; ++k) {
            const Complex32 a = in[k];
            const Complex32 b = {in[m_ - k].re, -in[m_ - k].im};  // conj(X[M-k])
            const float er = a.re + b.re, ei = a.im + b.im;
            const float dr = a.re - b.re, di = a.im - b.im;
            const Complex32 w = split_[k];  // odd = d * conj(W^k)
            const float or_ = dr * w.re + di * w.im, oi = di * w.re - dr * w.im;
            // Z[k] = even + i odd, Z[M-k] = conj(even - i odd)
            out[bitrev_[k]] = {(er - oi) * scale, (ei + or_) * scale};
            out[bitrev_[m_ - k]] = {(er + oi) * scale, (or_ - ei) * scale};
        }
        Passes<true>(out);
    }

private:
    // Radix-2 decimation in time on bit-reversed input.
    template <bool kInverse>
    void Passes(Complex32* data) const {
        for (unsigned len = 2; len <= m_; len <<= 1) {
            const unsigned half = len / 2, step = m_ / len;
            for (unsigned base = 0; base < m_; base += len) {
                for (unsigned j = 0; j < half; ++j) {
                    Complex32 w = twiddle_[j * step];
                    if (kInverse) w.im = -w.im;
                    Complex32& p = data[base + j];
                    Complex32& q = data[base + j + half];
                    const float tr = q.re * w.re - q.im * w.im, ti = q.re * w.im + q.im * w.re;
                    q = {p.re - tr, p.im - ti};
                    p = {p.re + tr, p.im + ti};
                }
            }
        }
    }

    unsigned n_, m_;
    std::vector<std::uint32_t> bitrev_;
    std::vector<Complex32> twiddle_;  // exp(-2 pi i k / M)
    std::vector<Complex32> split_;    // exp(-2 pi i k / N), k = 0 .. M/2
};

RealFft::RealFft(int order) : order_(order) {
    if (order < kMinFftOrder || order > kMaxFftOrder)
        throw std::invalid_argument("RealFft: order out of range");
    backend_ = std::make_unique<Backend>(order);
}

RealFft::~RealFft() = default;
RealFft::RealFft(RealFft&&) noexcept = default;
RealFft& RealFft::operator=(RealFft&&) noexcept = default;

void RealFft::Forward(const float* in, Complex32* out) const { backend_->Forward(in, out); }
void RealFft::Inverse(const Complex32* in, float* out) const { backend_->Inverse(in, out); }

}  // namespace quenlith::kit
