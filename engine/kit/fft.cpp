#include "engine/kit/fft.h"

#include "engine/kit/aligned_vector.h"
#include "engine/kit/fft_backend.h"
#include "engine/kit/lanes.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/kit/simd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUENLITH_FFT_SSE2 1
#else
#define QUENLITH_FFT_SSE2 0
#endif
// The 8-wide kernels are compiled for AVX2 function by function (the rest of
// the build stays SSE2) and chosen at plan creation by a processor check.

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

#if QUENLITH_FFT_SSE2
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
#endif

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
// The AVX2 kernels keep that layout and run two 4-wide jobs side by side,
// one in each 128-bit half of a register, with the same operations in the
// same order: their results are bit for bit the SSE2 kernels'.
//
// All tables belong to the plan and are only read after construction.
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
        vectorised_ = QUENLITH_FFT_SSE2 && m_ >= 16;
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
#if QUENLITH_FFT_SSE2
        if (vectorised_ && firstRadix_ == 16) {
            ForwardBody<true>(in, out, nullptr);
            return;
        }
#endif
        Forward(in, out);
    }

    // window: null, or the window the input is multiplied by before its
    // halves are swapped.
    template <bool kHalfZero>
    void ForwardBody(const float* in, Complex32* out, const float* window) const {
#if QUENLITH_FFT_SSE2
        if (vectorised_) {
            float* data = reinterpret_cast<float*>(out);
            // The forward passes take the window where the inverse takes
            // its bins.
            FirstPass<false, kHalfZero>(in, window, data);
            if (fusedSplit_) {
                RadixPasses<false>(data, false);
#if QUENLITH_HAS_AVX2_TARGET
                if (avx2_ && LastPassAndSplitAvx2(data)) return;
#endif
                LastPassAndSplit(data);
            } else {
                RadixPasses<false>(data, true);
                SplitForward(data);
            }
            return;
        }
#endif
        ScalarForward(in, out, window);
    }

    void Inverse(const Complex32* in, float* out) const override { InverseBody(in, out, {}); }

    // The last pass adds its products into the accumulator instead of
    // storing the frame: the same products, the same single addition each.
    bool InverseWindowedAdd(const Complex32* in, const float* window, float* work, float* acc) const override {
#if QUENLITH_FFT_SSE2
        if (vectorised_) {
            InverseBody(in, work, {window, acc});
            return true;
        }
#endif
        (void)in, (void)window, (void)work, (void)acc;
        return false;
    }

private:
    // Where the inverse's last pass puts the frame: into out (acc null), or
    // acc[j ^ N/2] += frame[j] * window[j ^ N/2]. A plain aggregate: `{}`
    // gives both null, and a default argument of it needs no member
    // initialisers before the class is complete.
    struct Sink {
        const float* window;
        float* acc;
    };

    void InverseBody(const Complex32* in, float* out, Sink sink) const {
#if QUENLITH_FFT_SSE2
        if (vectorised_) {
            const float* bins = reinterpret_cast<const float*>(in);
            FirstPass<true, false>(nullptr, bins, out);
            RadixPasses<true>(out, true, sink);
            return;
        }
#endif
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

    // ---- SSE2 path ----

    // The first pass at the plan's level (fft_passes.inc).
    template <bool kInverse, bool kHalfZero>
    void FirstPass(const float* samples, const float* bins, float* data) const {
#if QUENLITH_HAS_AVX2_TARGET
        if (avx2_) return avx2::FirstPass<kInverse, kHalfZero>(plan_, samples, bins, data);
#endif
        sse2::FirstPass<kInverse, kHalfZero>(plan_, samples, bins, data);
    }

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
        plan_ = {m_, inverseScale_, splitRe_.data(), splitIm_.data(), firstRadix_, firstIndex_.data(),
                 static_cast<unsigned>(firstIndex_.size())};
    }

#if QUENLITH_FFT_SSE2
    struct V {
        __m128 re, im;
    };

    static V Add(V a, V b) { return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)}; }
    static V Sub(V a, V b) { return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)}; }

    // a * w, or a * conj(w) for the inverse.
    template <bool kInverse>
    static V Mul(V a, __m128 wr, __m128 wi) {
        return {MulRe<kInverse>(a.re, a.im, wr, wi), MulIm<kInverse>(a.re, a.im, wr, wi)};
    }

    // The real and the imaginary part of Mul on their own.
    template <bool kInverse>
    static __m128 MulRe(__m128 re, __m128 im, __m128 wr, __m128 wi) {
        if (kInverse) return _mm_add_ps(_mm_mul_ps(re, wr), _mm_mul_ps(im, wi));
        return _mm_sub_ps(_mm_mul_ps(re, wr), _mm_mul_ps(im, wi));
    }
    template <bool kInverse>
    static __m128 MulIm(__m128 re, __m128 im, __m128 wr, __m128 wi) {
        if (kInverse) return _mm_sub_ps(_mm_mul_ps(im, wr), _mm_mul_ps(re, wi));
        return _mm_add_ps(_mm_mul_ps(im, wr), _mm_mul_ps(re, wi));
    }

    // b + r and b - r, r being d rotated as in RotateQuarter, without
    // forming r.
    template <bool kInverse>
    static V AddRotated(V b, V d) {
        if (kInverse) return {_mm_sub_ps(b.re, d.im), _mm_add_ps(b.im, d.re)};
        return {_mm_add_ps(b.re, d.im), _mm_sub_ps(b.im, d.re)};
    }
    template <bool kInverse>
    static V SubRotated(V b, V d) {
        return AddRotated<!kInverse>(b, d);
    }

    // Four interleaved complex values from p[0..7], split.
    static V LoadInterleaved(const float* p) {
        const __m128 u = _mm_loadu_ps(p), v = _mm_loadu_ps(p + 4);
        return {_mm_shuffle_ps(u, v, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(u, v, _MM_SHUFFLE(3, 1, 3, 1))};
    }

    static void StoreInterleaved(float* p, V a) {
        _mm_storeu_ps(p, _mm_unpacklo_ps(a.re, a.im));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a.re, a.im));
    }

    static V LoadGroup(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }

    static void StoreGroup(float* p, V a) {
        _mm_storeu_ps(p, a.re);
        _mm_storeu_ps(p + 4, a.im);
    }

    static __m128 Reverse(__m128 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }

    // As LoadInterleaved, lanes in reverse order: lane l holds p[6 - 2l], p[7 - 2l].
    static V LoadInterleavedReversed(const float* p) {
        const __m128 u = _mm_loadu_ps(p), v = _mm_loadu_ps(p + 4);
        return {_mm_shuffle_ps(v, u, _MM_SHUFFLE(0, 2, 0, 2)), _mm_shuffle_ps(v, u, _MM_SHUFFLE(1, 3, 1, 3))};
    }

    // Radix-4 passes on grouped data; the last one writes interleaved values.
    template <bool kInverse>
    void RadixPasses(float* data, bool withLast, Sink sink = {}) const {
        const float* twiddles = passTwiddles_.data();
        for (unsigned q = firstRadix_; q < (withLast ? m_ : m_ / 4); q *= 4) {
            const bool last = 4 * q == m_;
#if QUENLITH_HAS_AVX2_TARGET
            if (avx2_)
                RadixPassAvx2<kInverse>(data, q, twiddles, last, sink);
            else
#endif
                RadixPass<kInverse>(data, q, twiddles, last, sink);
            twiddles += 6 * q;
        }
    }

    // One radix-4 pass over butterflies of 4q points.
    template <bool kInverse>
    void RadixPass(float* data, unsigned q, const float* twiddles, bool last, Sink sink) const {
        {
            for (unsigned base = 0; base < m_; base += 4 * q) {
                float* p0 = data + 2 * base;
                float* p1 = p0 + 2 * q;
                float* p2 = p1 + 2 * q;
                float* p3 = p2 + 2 * q;
                const float* w = twiddles;
                if (!last) {
                    for (unsigned k = 0; k < q; k += 4, w += 24)
                        GroupedButterfly<kInverse>(p0 + 2 * k, p1 + 2 * k, p2 + 2 * k, p3 + 2 * k, w);
                    continue;
                }
                for (unsigned k = 0; k < q; k += 4, w += 24) {
                    // Sub-transforms in bit-reversed order: p1 holds the
                    // residue-2 samples, p2 the residue-1 samples.
                    const V s0 = LoadGroup(p0 + 2 * k);
                    const V s2 = Mul<kInverse>(LoadGroup(p1 + 2 * k), _mm_load_ps(w + 8), _mm_load_ps(w + 12));
                    const V s1 = Mul<kInverse>(LoadGroup(p2 + 2 * k), _mm_load_ps(w), _mm_load_ps(w + 4));
                    const V s3 = Mul<kInverse>(LoadGroup(p3 + 2 * k), _mm_load_ps(w + 16), _mm_load_ps(w + 20));
                    const V a = Add(s0, s2), b = Sub(s0, s2), c = Add(s1, s3), d = Sub(s1, s3);
                    const V y0 = Add(a, c), y1 = AddRotated<kInverse>(b, d);
                    const V y2 = Sub(a, c), y3 = SubRotated<kInverse>(b, d);
                    if (sink.acc) {
                        // 4q = M here: the halves' swap (x ^ M) puts output
                        // s of butterfly k at 2k + M, 3M/2, 0 and M/2.
                        const unsigned o = 2 * k, half = m_ / 2;
                        AddWindowed(sink.window + m_ + o, sink.acc + m_ + o, y0);
                        AddWindowed(sink.window + m_ + half + o, sink.acc + m_ + half + o, y1);
                        AddWindowed(sink.window + o, sink.acc + o, y2);
                        AddWindowed(sink.window + half + o, sink.acc + half + o, y3);
                    } else {
                        StoreInterleaved(p0 + 2 * k, y0);
                        StoreInterleaved(p1 + 2 * k, y1);
                        StoreInterleaved(p2 + 2 * k, y2);
                        StoreInterleaved(p3 + 2 * k, y3);
                    }
                }
            }
        }
    }

    // One group of radix-4 butterflies in place on grouped data (four real
    // parts, then four imaginary parts at +4), the values of the loop above.
    // The real parts of all outputs are formed first, then the imaginary
    // parts, from the inputs read again: so no more than seven vectors are
    // live at once, which the 32-bit build's eight registers hold without
    // spilling. Each input is read before any store overwrites it.
    template <bool kInverse>
    static void GroupedButterfly(float* p0, float* p1, float* p2, float* p3, const float* w) {
        const __m128 s0r = _mm_loadu_ps(p0);
        const __m128 s2r = MulRe<kInverse>(_mm_loadu_ps(p1), _mm_loadu_ps(p1 + 4), _mm_load_ps(w + 8), _mm_load_ps(w + 12));
        const __m128 ar = _mm_add_ps(s0r, s2r), br = _mm_sub_ps(s0r, s2r);
        const __m128 s1r = MulRe<kInverse>(_mm_loadu_ps(p2), _mm_loadu_ps(p2 + 4), _mm_load_ps(w), _mm_load_ps(w + 4));
        const __m128 s3r = MulRe<kInverse>(_mm_loadu_ps(p3), _mm_loadu_ps(p3 + 4), _mm_load_ps(w + 16), _mm_load_ps(w + 20));
        const __m128 cr = _mm_add_ps(s1r, s3r), dr = _mm_sub_ps(s1r, s3r);
        _mm_storeu_ps(p0, _mm_add_ps(ar, cr));
        const __m128 y2r = _mm_sub_ps(ar, cr);
        const __m128 s1i = MulIm<kInverse>(_mm_loadu_ps(p2), _mm_loadu_ps(p2 + 4), _mm_load_ps(w), _mm_load_ps(w + 4));
        _mm_storeu_ps(p2, y2r);
        const __m128 s3i = MulIm<kInverse>(_mm_loadu_ps(p3), _mm_loadu_ps(p3 + 4), _mm_load_ps(w + 16), _mm_load_ps(w + 20));
        const __m128 ci = _mm_add_ps(s1i, s3i), di = _mm_sub_ps(s1i, s3i);
        const __m128 s0i = _mm_loadu_ps(p0 + 4);
        const __m128 s2i = MulIm<kInverse>(_mm_loadu_ps(p1), _mm_loadu_ps(p1 + 4), _mm_load_ps(w + 8), _mm_load_ps(w + 12));
        const __m128 ai = _mm_add_ps(s0i, s2i), bi = _mm_sub_ps(s0i, s2i);
        _mm_storeu_ps(p0 + 4, _mm_add_ps(ai, ci));
        _mm_storeu_ps(p2 + 4, _mm_sub_ps(ai, ci));
        const V b = {br, bi}, d = {dr, di};
        StoreGroup(p1, AddRotated<kInverse>(b, d));
        StoreGroup(p3, SubRotated<kInverse>(b, d));
    }

    // acc[i] += frame[i] * window[i] for the 8 frame floats of a (four
    // interleaved values).
    static void AddWindowed(const float* window, float* acc, V a) {
        const __m128 u = _mm_mul_ps(_mm_unpacklo_ps(a.re, a.im), _mm_loadu_ps(window));
        const __m128 v = _mm_mul_ps(_mm_unpackhi_ps(a.re, a.im), _mm_loadu_ps(window + 4));
        _mm_storeu_ps(acc, _mm_add_ps(_mm_loadu_ps(acc), u));
        _mm_storeu_ps(acc + 4, _mm_add_ps(_mm_loadu_ps(acc + 4), v));
    }

    // Bins pos .. pos+3 and M-pos-3 .. M-pos from a = Z[pos + l] and
    // b = Z[M - pos - l] (lane l):
    //   E = (a + conj b) / 2,  O = -i (a - conj b) / 2,  T = W^(pos+l) O,
    //   X[pos + l] = E + T,  X[M - pos - l] = conj(E - T).
    void SplitStore(float* data, unsigned pos, V a, V b) const {
        const __m128 half = _mm_set1_ps(0.5f);
        const V e = {_mm_mul_ps(_mm_add_ps(a.re, b.re), half), _mm_mul_ps(_mm_sub_ps(a.im, b.im), half)};
        const V o = {_mm_mul_ps(_mm_add_ps(a.im, b.im), half), _mm_mul_ps(_mm_sub_ps(b.re, a.re), half)};
        const V t = Mul<false>(o, _mm_loadu_ps(&splitRe_[pos]), _mm_loadu_ps(&splitIm_[pos]));
        StoreInterleaved(data + 2 * pos, Add(e, t));
        const V high = {Reverse(_mm_sub_ps(e.re, t.re)), Reverse(_mm_sub_ps(t.im, e.im))};
        StoreInterleaved(data + 2 * (m_ - pos - 3), high);
    }

    // The scalar form of SplitStore for one pair, a = Z[pos], b = Z[M - pos].
    void SplitStoreOne(float* data, unsigned pos, float ar, float ai, float br, float bi) const {
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
        const float or_ = 0.5f * (ai + bi), oi = 0.5f * (br - ar);
        const float wr = splitRe_[pos], wi = splitIm_[pos];
        const float tr = wr * or_ - wi * oi, ti = wr * oi + wi * or_;
        data[2 * pos] = er + tr;
        data[2 * pos + 1] = ei + ti;
        data[2 * (m_ - pos)] = er - tr;
        data[2 * (m_ - pos) + 1] = ti - ei;
    }

    // The last radix-4 pass (q = M/4) fused with the split, forward only.
    // Output s of butterfly k is Z[k + s q]; its mirror M - k - s q is
    // output 3 - s of butterfly q - k. So butterfly groups g and
    // h = G-1-g (G = q/4 groups) are computed together; the lanes of h,
    // reversed and shifted by one, hold the mirrors of the lanes of g, and
    // the lane shifted in is lane 0 of the previous iteration's h (or, for
    // g = 0, where butterfly q stands for butterfly 0 of the next period,
    // butterfly 0 with its outputs rotated by one). Everything an
    // iteration writes it has read itself or was read before; the last
    // butterfly left, q/2, is its own mirror and is finished at the end.
    void LastPassAndSplit(float* data) const {
        const unsigned q = m_ / 4, groups = q / 4;
        const float* twiddles = passTwiddles_.data() + lastPassTwiddles_;
        float* p0 = data;
        float* p1 = p0 + 2 * q;
        float* p2 = p1 + 2 * q;
        float* p3 = p2 + 2 * q;
        auto butterfly = [&](unsigned g, V y[4]) {
            const unsigned k = 4 * g;
            const float* w = twiddles + 24 * g;
            const V s0 = LoadGroup(p0 + 2 * k);
            const V s2 = Mul<false>(LoadGroup(p1 + 2 * k), _mm_load_ps(w + 8), _mm_load_ps(w + 12));
            const V s1 = Mul<false>(LoadGroup(p2 + 2 * k), _mm_load_ps(w), _mm_load_ps(w + 4));
            const V s3 = Mul<false>(LoadGroup(p3 + 2 * k), _mm_load_ps(w + 16), _mm_load_ps(w + 20));
            const V a = Add(s0, s2), b = Sub(s0, s2), c = Add(s1, s3), d = Sub(s1, s3);
            y[0] = Add(a, c);
            y[1] = AddRotated<false>(b, d);
            y[2] = Sub(a, c);
            y[3] = SubRotated<false>(b, d);
        };
        V prev[4];
        for (unsigned g = 0; g < groups / 2; ++g) {
            V low[4], high[4];
            butterfly(g, low);
            butterfly(groups - 1 - g, high);
            if (g == 0)
                for (unsigned t = 0; t < 4; ++t) prev[t] = low[(t + 1) % 4];
            for (unsigned s = 0; s < 4; ++s) {
                const V& h = high[3 - s];
                const V mirror = {_mm_move_ss(_mm_shuffle_ps(h.re, h.re, _MM_SHUFFLE(1, 2, 3, 0)), prev[3 - s].re),
                                  _mm_move_ss(_mm_shuffle_ps(h.im, h.im, _MM_SHUFFLE(1, 2, 3, 0)), prev[3 - s].im)};
                SplitStore(data, 4 * g + s * q, low[s], mirror);
            }
            for (unsigned t = 0; t < 4; ++t) prev[t] = high[t];
        }
        // Butterfly q/2: prev[s] lane 0 is Z[q/2 + s q], mirrored by s' = 3 - s.
        for (unsigned s = 0; s < 2; ++s)
            SplitStoreOne(data, q / 2 + s * q, _mm_cvtss_f32(prev[s].re), _mm_cvtss_f32(prev[s].im),
                          _mm_cvtss_f32(prev[3 - s].re), _mm_cvtss_f32(prev[3 - s].im));
        data[1] = 0.0f;
        data[2 * m_ + 1] = 0.0f;
    }

    // From the half-size spectrum Z (interleaved, in place) to bins 0 .. M.
    void SplitForward(float* data) const {
        const float z0r = data[0], z0i = data[1];
        unsigned k = 1;
        for (; k + 3 < m_ - k - 3; k += 4)
            SplitStore(data, k, LoadInterleaved(data + 2 * k), LoadInterleavedReversed(data + 2 * (m_ - k - 3)));
        for (; k <= m_ / 2; ++k) {
            float* lowPtr = data + 2 * k;
            float* highPtr = data + 2 * (m_ - k);
            const float ar = lowPtr[0], ai = lowPtr[1], br = highPtr[0], bi = -highPtr[1];
            const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
            const float or_ = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
            const float wr = splitRe_[k], wi = splitIm_[k];
            const float tr = wr * or_ - wi * oi, ti = wr * oi + wi * or_;
            lowPtr[0] = er + tr;
            lowPtr[1] = ei + ti;
            highPtr[0] = er - tr;
            highPtr[1] = ti - ei;
        }
        data[0] = z0r + z0i;
        data[1] = 0.0f;
        data[2 * m_] = z0r - z0i;
        data[2 * m_ + 1] = 0.0f;
    }

#if QUENLITH_HAS_AVX2_TARGET
    // ---- AVX2 path: two 4-wide jobs per register, low and high half ----

    struct V8 {
        __m256 re, im;
    };

    QUENLITH_AVX2_TARGET static V8 Add8(V8 a, V8 b) {
        return {_mm256_add_ps(a.re, b.re), _mm256_add_ps(a.im, b.im)};
    }
    QUENLITH_AVX2_TARGET static V8 Sub8(V8 a, V8 b) {
        return {_mm256_sub_ps(a.re, b.re), _mm256_sub_ps(a.im, b.im)};
    }
    template <bool kInverse>
    QUENLITH_AVX2_TARGET static V8 Mul8(V8 a, __m256 wr, __m256 wi) {
        return {MulRe8<kInverse>(a.re, a.im, wr, wi), MulIm8<kInverse>(a.re, a.im, wr, wi)};
    }
    template <bool kInverse>
    QUENLITH_AVX2_TARGET static __m256 MulRe8(__m256 re, __m256 im, __m256 wr, __m256 wi) {
        if (kInverse) return _mm256_add_ps(_mm256_mul_ps(re, wr), _mm256_mul_ps(im, wi));
        return _mm256_sub_ps(_mm256_mul_ps(re, wr), _mm256_mul_ps(im, wi));
    }
    template <bool kInverse>
    QUENLITH_AVX2_TARGET static __m256 MulIm8(__m256 re, __m256 im, __m256 wr, __m256 wi) {
        if (kInverse) return _mm256_sub_ps(_mm256_mul_ps(im, wr), _mm256_mul_ps(re, wi));
        return _mm256_add_ps(_mm256_mul_ps(im, wr), _mm256_mul_ps(re, wi));
    }
    template <bool kInverse>
    QUENLITH_AVX2_TARGET static V8 AddRotated8(V8 b, V8 d) {
        if (kInverse) return {_mm256_sub_ps(b.re, d.im), _mm256_add_ps(b.im, d.re)};
        return {_mm256_add_ps(b.re, d.im), _mm256_sub_ps(b.im, d.re)};
    }
    template <bool kInverse>
    QUENLITH_AVX2_TARGET static V8 SubRotated8(V8 b, V8 d) {
        return AddRotated8<!kInverse>(b, d);
    }

    // The group at low (four real parts, then four imaginary parts, side by
    // side) as the low halves of a V8, the group at high as its high halves:
    // one full load or store per group.
    QUENLITH_AVX2_TARGET static V8 LoadGroup8(const float* low, const float* high) {
        const __m256 x = _mm256_loadu_ps(low), y = _mm256_loadu_ps(high);
        return {_mm256_permute2f128_ps(x, y, 0x20), _mm256_permute2f128_ps(x, y, 0x31)};
    }
    QUENLITH_AVX2_TARGET static void StoreGroup8(float* low, float* high, V8 a) {
        _mm256_storeu_ps(low, _mm256_permute2f128_ps(a.re, a.im, 0x20));
        _mm256_storeu_ps(high, _mm256_permute2f128_ps(a.re, a.im, 0x31));
    }

    // RadixPass for q >= 8: groups k (low halves) and k + 4 (high halves).
    template <bool kInverse>
    QUENLITH_AVX2_TARGET void RadixPassAvx2(float* data, unsigned q, const float* twiddles, bool last,
                                            Sink sink) const {
        for (unsigned base = 0; base < m_; base += 4 * q) {
            float* p0 = data + 2 * base;
            float* p1 = p0 + 2 * q;
            float* p2 = p1 + 2 * q;
            float* p3 = p2 + 2 * q;
            const float* w = twiddles;
            if (!last) {
                for (unsigned k = 0; k < q; k += 8, w += 48)
                    GroupedButterfly8<kInverse>(p0 + 2 * k, p1 + 2 * k, p2 + 2 * k, p3 + 2 * k, w);
                continue;
            }
            // Each output into the sink or, without one, stored as bins; the
            // four go to different places, so their order is free. Here
            // 4q = M: output s of butterfly k is frame value s M/2 + 2k, which
            // the halves' swap (x ^ M) puts at 2k + M, 3M/2, 0 and M/2.
            const unsigned half = m_ / 2;
            const float* window[4] = {};
            float* acc[4] = {};
            if (sink.acc) {
                const unsigned at[4] = {m_, m_ + half, 0, half};
                for (int s = 0; s < 4; ++s) {
                    window[s] = sink.window + at[s];
                    acc[s] = sink.acc + at[s];
                }
            }
            auto emit = [&](unsigned s, unsigned o, V8 y) QUENLITH_AVX2_TARGET {
                if (sink.acc)
                    AddWindowed8(window[s] + o, acc[s] + o, y);
                else
                    StoreBins8(data + s * half + o, y);
            };
            for (unsigned k = 0; k < q; k += 8, w += 48) {
                // Twiddles of k ... k+7 in the 8-wide layout: w^k, w^2k, w^3k.
                // The odd pair first and each output out as soon as it is
                // made, as in GroupedButterfly8.
                const unsigned o = 2 * k;
                const V8 s1 = Mul8<kInverse>(LoadGroup8(p2 + o, p2 + o + 8), _mm256_loadu_ps(w), _mm256_loadu_ps(w + 8));
                const V8 s3 = Mul8<kInverse>(LoadGroup8(p3 + o, p3 + o + 8), _mm256_loadu_ps(w + 32), _mm256_loadu_ps(w + 40));
                const V8 c = Add8(s1, s3), d = Sub8(s1, s3);
                const V8 s0 = LoadGroup8(p0 + o, p0 + o + 8);
                const V8 s2 = Mul8<kInverse>(LoadGroup8(p1 + o, p1 + o + 8), _mm256_loadu_ps(w + 16), _mm256_loadu_ps(w + 24));
                const V8 a = Add8(s0, s2), b = Sub8(s0, s2);
                emit(0, o, Add8(a, c));
                emit(2, o, Sub8(a, c));
                emit(1, o, AddRotated8<kInverse>(b, d));
                emit(3, o, SubRotated8<kInverse>(b, d));
            }
        }
    }

    // GroupedButterfly for the groups at p and p + 8 (low and high halves).
    template <bool kInverse>
    QUENLITH_AVX2_TARGET static void GroupedButterfly8(float* p0, float* p1, float* p2, float* p3, const float* w) {
        // The odd pair first, so that fewer values are live at once (32-bit
        // code has eight vector registers); the operations are the same.
        const V8 s1 = Mul8<kInverse>(LoadGroup8(p2, p2 + 8), _mm256_loadu_ps(w), _mm256_loadu_ps(w + 8));
        const V8 s3 = Mul8<kInverse>(LoadGroup8(p3, p3 + 8), _mm256_loadu_ps(w + 32), _mm256_loadu_ps(w + 40));
        const V8 c = Add8(s1, s3), d = Sub8(s1, s3);
        const V8 s0 = LoadGroup8(p0, p0 + 8);
        const V8 s2 = Mul8<kInverse>(LoadGroup8(p1, p1 + 8), _mm256_loadu_ps(w + 16), _mm256_loadu_ps(w + 24));
        const V8 a = Add8(s0, s2), b = Sub8(s0, s2);
        StoreGroup8(p0, p0 + 8, Add8(a, c));
        StoreGroup8(p2, p2 + 8, Sub8(a, c));
        StoreGroup8(p1, p1 + 8, AddRotated8<kInverse>(b, d));
        StoreGroup8(p3, p3 + 8, SubRotated8<kInverse>(b, d));
    }

    // LastPassAndSplit for the groups g and g + 1 at once (low and high
    // halves), their mirrors h = G-1-g and G-2-g likewise; the lanes shifted
    // in come from the previous pair's group G-g (or, for g = 0, from
    // butterfly 0 rotated, as in the 4-wide pass). Returns false, doing
    // nothing, where the groups do not pair up (M < 64).
    QUENLITH_AVX2_TARGET bool LastPassAndSplitAvx2(float* data) const {
        const unsigned q = m_ / 4, groups = q / 4;
        if (groups % 4 != 0) return false;
        const float* twiddles = passTwiddles_.data() + lastPassTwiddles_;
        float* p0 = data;
        float* p1 = p0 + 2 * q;
        float* p2 = p1 + 2 * q;
        float* p3 = p2 + 2 * q;
        // Groups low and high = low +- 1; their twiddles are the 8-wide block
        // of the even one of them, halves exchanged when high is the even one.
        auto butterfly = [&](unsigned low, unsigned high, V8 y[4]) QUENLITH_AVX2_TARGET {
            const unsigned a = 8 * low, b = 8 * high;
            const bool swapped = high < low;
            const float* w = twiddles + 24 * (swapped ? high : low);
            auto twiddle = [&](unsigned offset) QUENLITH_AVX2_TARGET {
                const __m256 v = _mm256_loadu_ps(w + offset);
                return swapped ? _mm256_permute2f128_ps(v, v, 0x01) : v;
            };
            // The odd pair first, as in GroupedButterfly8.
            const V8 s1 = Mul8<false>(LoadGroup8(p2 + a, p2 + b), twiddle(0), twiddle(8));
            const V8 s3 = Mul8<false>(LoadGroup8(p3 + a, p3 + b), twiddle(32), twiddle(40));
            const V8 c2 = Add8(s1, s3), c3 = Sub8(s1, s3);
            const V8 s0 = LoadGroup8(p0 + a, p0 + b);
            const V8 s2 = Mul8<false>(LoadGroup8(p1 + a, p1 + b), twiddle(16), twiddle(24));
            const V8 c0 = Add8(s0, s2), c1 = Sub8(s0, s2);
            y[0] = Add8(c0, c2);
            y[1] = AddRotated8<false>(c1, c3);
            y[2] = Sub8(c0, c2);
            y[3] = SubRotated8<false>(c1, c3);
        };
        const __m256i mirrorOrder = _mm256_setr_epi32(0, 3, 2, 1, 0, 7, 6, 5);
        const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
        // For output t, at 4t: the value shifted into lane 0. Kept in memory
        // rather than in eight registers, which 32-bit code has not to spare.
        alignas(16) float prevRe[16], prevIm[16];
        for (unsigned g = 0; g < groups / 2; g += 2) {
            V8 low[4], high[4];
            butterfly(g, g + 1, low);
            butterfly(groups - 1 - g, groups - 2 - g, high);
            if (g == 0)
                for (unsigned t = 0; t < 4; ++t) {
                    _mm_store_ps(prevRe + 4 * t, _mm256_castps256_ps128(low[(t + 1) % 4].re));
                    _mm_store_ps(prevIm + 4 * t, _mm256_castps256_ps128(low[(t + 1) % 4].im));
                }
            for (unsigned s = 0; s < 4; ++s) {
                const V8& h = high[3 - s];
                const V8 mirror = {
                    _mm256_blend_ps(_mm256_permutevar8x32_ps(h.re, mirrorOrder), _mm256_broadcast_ss(prevRe + 4 * (3 - s)), 0x01),
                    _mm256_blend_ps(_mm256_permutevar8x32_ps(h.im, mirrorOrder), _mm256_broadcast_ss(prevIm + 4 * (3 - s)), 0x01)};
                SplitStore8(data, 4 * g + s * q, low[s], mirror, reverse);
            }
            for (unsigned t = 0; t < 4; ++t) {
                _mm_store_ps(prevRe + 4 * t, _mm256_extractf128_ps(high[t].re, 1));
                _mm_store_ps(prevIm + 4 * t, _mm256_extractf128_ps(high[t].im, 1));
            }
        }
        for (unsigned s = 0; s < 2; ++s)
            SplitStoreOne(data, q / 2 + s * q, prevRe[4 * s], prevIm[4 * s], prevRe[4 * (3 - s)], prevIm[4 * (3 - s)]);
        data[1] = 0.0f;
        data[2 * m_ + 1] = 0.0f;
        return true;
    }

    // SplitStore for bins pos .. pos+7 and their mirrors M-pos-7 .. M-pos.
    QUENLITH_AVX2_TARGET void SplitStore8(float* data, unsigned pos, V8 a, V8 b, __m256i reverse) const {
        const __m256 half = _mm256_set1_ps(0.5f);
        const V8 e = {_mm256_mul_ps(_mm256_add_ps(a.re, b.re), half), _mm256_mul_ps(_mm256_sub_ps(a.im, b.im), half)};
        const V8 o = {_mm256_mul_ps(_mm256_add_ps(a.im, b.im), half), _mm256_mul_ps(_mm256_sub_ps(b.re, a.re), half)};
        const V8 t = Mul8<false>(o, _mm256_loadu_ps(&splitRe_[pos]), _mm256_loadu_ps(&splitIm_[pos]));
        StoreBins8(data + 2 * pos, Add8(e, t));
        const V8 high = {_mm256_permutevar8x32_ps(_mm256_sub_ps(e.re, t.re), reverse),
                         _mm256_permutevar8x32_ps(_mm256_sub_ps(t.im, e.im), reverse)};
        StoreBins8(data + 2 * (m_ - pos - 7), high);
    }

    // acc[i] += frame[i] * window[i] for the 16 frame floats of a (the
    // groups at and at+8, interleaved).
    QUENLITH_AVX2_TARGET static void AddWindowed8(const float* window, float* acc, V8 a) {
        const __m256 u = _mm256_unpacklo_ps(a.re, a.im), v = _mm256_unpackhi_ps(a.re, a.im);
        const __m256 low = _mm256_mul_ps(_mm256_permute2f128_ps(u, v, 0x20), _mm256_loadu_ps(window));
        const __m256 high = _mm256_mul_ps(_mm256_permute2f128_ps(u, v, 0x31), _mm256_loadu_ps(window + 8));
        _mm256_storeu_ps(acc, _mm256_add_ps(_mm256_loadu_ps(acc), low));
        _mm256_storeu_ps(acc + 8, _mm256_add_ps(_mm256_loadu_ps(acc + 8), high));
    }

    // Eight bins, lanes in order, as interleaved values at p[0 .. 15].
    QUENLITH_AVX2_TARGET static void StoreBins8(float* p, V8 a) {
        const __m256 u = _mm256_unpacklo_ps(a.re, a.im), v = _mm256_unpackhi_ps(a.re, a.im);
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(u, v, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(u, v, 0x31));
    }
#endif  // QUENLITH_HAS_AVX2_TARGET
#endif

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
#if QUENLITH_FFT_SSE2
    FftPlanView plan_{};  // the first pass's view of the tables above
#endif
};

std::unique_ptr<RealFft::Backend> MakeFftBackend(int order) { return std::make_unique<BuiltInFft>(order); }

#endif  // !QUENLITH_FFTW

}  // namespace quenlith::kit
