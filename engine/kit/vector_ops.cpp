#include "engine/kit/vector_ops.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/kit/simd_target.h"

#if defined(_WIN32)
#include <intrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#define QUENLITH_KIT_SSE2 1
#else
#define QUENLITH_KIT_SSE2 0
#endif
// Kernels for AVX2 are compiled function by function (target attribute) and
// run only when the caller passes the level a processor check chose.

namespace quenlith::kit {

void Zero(float* dst, unsigned n) {
    if (n == 0) return;
#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
    // The Windows runtime's memset stores four bytes at a time; the
    // processor's string store clears these sizes three to seven times
    // faster (an all-zero float is an all-zero word).
    static_assert(sizeof(float) == sizeof(unsigned long), "one word per float");
    __stosd(reinterpret_cast<unsigned long*>(dst), 0, n);
#else
    std::memset(dst, 0, std::size_t(n) * sizeof(float));
#endif
}

#if defined(_WIN32) && QUENLITH_HAS_AVX2_TARGET
namespace {

// dst = src 32 floats a step (four loads, then their four stores), then
// eight: forwards, so right for an overlap only when the destination comes
// first; then no store reaches source that is still to be read.
QUENLITH_AVX2_TARGET void CopyForwardAvx2(const float* src, float* dst, unsigned n) {
    unsigned i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256 a = _mm256_loadu_ps(src + i), b = _mm256_loadu_ps(src + i + 8);
        const __m256 c = _mm256_loadu_ps(src + i + 16), d = _mm256_loadu_ps(src + i + 24);
        _mm256_storeu_ps(dst + i, a);
        _mm256_storeu_ps(dst + i + 8, b);
        _mm256_storeu_ps(dst + i + 16, c);
        _mm256_storeu_ps(dst + i + 24, d);
    }
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(dst + i, _mm256_loadu_ps(src + i));
    for (; i < n; ++i) dst[i] = src[i];
}

}  // namespace
#endif

void Copy(const float* src, float* dst, unsigned n, SimdLevel level) {
    if (n == 0) return;
#if defined(_WIN32) && (defined(__i386__) || defined(__x86_64__))
    // The Windows runtime moves 16 bytes a step, which an AVX2 loop of 128
    // bytes a step outruns; without AVX2 the processor's string move does,
    // once a copy is long enough (1 KB) to pay for its start-up. Both run
    // forwards, which is only right for an overlap when the destination
    // comes first.
    if (dst <= src || dst >= src + n) {
#if QUENLITH_HAS_AVX2_TARGET
        if (level == SimdLevel::kAvx2) return CopyForwardAvx2(src, dst, n);
#endif
        if (n >= 256) {
#if defined(__GNUC__)
            // rep movsd, spelled movsl: the assembler takes a bare movsd for
            // the SSE2 instruction and warns (intrin.h's __movsd spells it so).
            __asm__ volatile("rep movsl" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
#else
            static_assert(sizeof(float) == sizeof(unsigned long), "one word per float");
            __movsd(reinterpret_cast<unsigned long*>(dst), reinterpret_cast<const unsigned long*>(src), n);
#endif
            return;
        }
    }
#endif
    (void)level;
    std::memmove(dst, src, std::size_t(n) * sizeof(float));
}

void Accumulate(const float* src, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] += src[i];
}

void Subtract(const float* src, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] -= src[i];
}

void Scale(float value, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] *= value;
}

void Multiply(const float* src, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] *= src[i];
}

void Product(const float* a, const float* b, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] = a[i] * b[i];
}

void ScaledCopy(float value, const float* src, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] = src[i] * value;
}

// The product is rounded before the sum, as a multiply then an add would
// give it.
void AddProduct(const float* a, const float* b, float* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        const float product = a[i] * b[i];
        dst[i] += product;
    }
}

// Both products are rounded before the sum, likewise.
void SumOfProducts(const float* a, const float* wa, const float* b, const float* wb, float* dst, unsigned n,
                   SimdLevel level) {
    RunAtLevel(level, [&]() QUENLITH_TWIN_LAMBDA {
        for (unsigned i = 0; i < n; ++i) {
            const float first = a[i] * wa[i], second = b[i] * wb[i];
            dst[i] = first + second;
        }
    });
}

void ComplexMultiply(const Complex32* src, Complex32* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        const float re = dst[i].re * src[i].re - dst[i].im * src[i].im;
        const float im = dst[i].re * src[i].im + dst[i].im * src[i].re;
        dst[i] = {re, im};
    }
}

void ComplexConjugate(const Complex32* src, Complex32* dst, unsigned n) {
    for (unsigned i = 0; i < n; ++i) dst[i] = {src[i].re, -src[i].im};
}

// re*re - im*(-im) is re*re + im*im exactly, and re*(-im) + im*re is
// p - p for the one product p (0 when finite, NaN otherwise), so the
// conjugate never has to be formed.
void SquareMagnitudes(Complex32* x, unsigned n, SimdLevel level) {
    RunAtLevel(level, [&]() QUENLITH_TWIN_LAMBDA {
        for (unsigned i = 0; i < n; ++i) {
            const float re = x[i].re, im = x[i].im;
            const float power = re * re + im * im;
            const float cross = re * im;
            x[i] = {power, cross - cross};
        }
    });
}

// Where every component of four bins is 0 or lies between 2^-63 and 2^62 in
// magnitude, the squares are summed in float: every square is a normal
// number (so flushing modes the host may set change nothing) and the sum
// cannot overflow. The result is then within one unit in the last place of
// the correctly rounded magnitude. Other bins (and infinities, NaN) take double precision,
// where float squares would overflow above about 1.8e19 and lose their
// precision below about 1e-19.
#if QUENLITH_KIT_SSE2
namespace {

// Magnitudes of the four bins at p (interleaved) into mag.
inline void Mag4(const float* p, float* mag) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 low = _mm_set1_ps(0x1p-63f), high = _mm_set1_ps(0x1p62f);
    const __m128 v0 = _mm_loadu_ps(p);      // re0 im0 re1 im1
    const __m128 v1 = _mm_loadu_ps(p + 4);  // re2 im2 re3 im3
    const __m128 a0 = _mm_and_ps(v0, absMask), a1 = _mm_and_ps(v1, absMask);
    const __m128 inRange = _mm_and_ps(
        _mm_or_ps(_mm_cmpeq_ps(a0, _mm_setzero_ps()), _mm_cmpge_ps(a0, low)),
        _mm_or_ps(_mm_cmpeq_ps(a1, _mm_setzero_ps()), _mm_cmpge_ps(a1, low)));
    const __m128 notTooLarge = _mm_and_ps(_mm_cmple_ps(a0, high), _mm_cmple_ps(a1, high));
    if (_mm_movemask_ps(_mm_and_ps(inRange, notTooLarge)) == 0xf) {
        const __m128 s0 = _mm_mul_ps(v0, v0), s1 = _mm_mul_ps(v1, v1);
        const __m128 re2 = _mm_shuffle_ps(s0, s1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im2 = _mm_shuffle_ps(s0, s1, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(mag, _mm_sqrt_ps(_mm_add_ps(re2, im2)));
        return;
    }
    for (unsigned j = 0; j < 4; j += 2) {
        const __m128 v = _mm_loadu_ps(p + 2 * j);                    // re0 im0 re1 im1
        const __m128d x = _mm_cvtps_pd(v);                           // re0 im0
        const __m128d y = _mm_cvtps_pd(_mm_movehl_ps(v, v));         // re1 im1
        const __m128d sx = _mm_mul_pd(x, x), sy = _mm_mul_pd(y, y);
        const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(sx, sy), _mm_unpackhi_pd(sx, sy));
        _mm_storel_pi(reinterpret_cast<__m64*>(mag + j), _mm_cvtpd_ps(_mm_sqrt_pd(sums)));
    }
}

#if QUENLITH_HAS_AVX2_TARGET
// Groups of eight bins from *start on, for as long as eight are left: where
// all eight take Mag4's float path, the same operations per lane at once;
// any other group goes to Mag4 four by four. One call for the whole run, so
// that the constants stay in registers and the caller (built for SSE2 only)
// pays the switch to the wide registers once.
QUENLITH_AVX2_TARGET void MagGroups8(const float* p, float* mag, unsigned n, unsigned* start) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 low = _mm256_set1_ps(0x1p-63f), high = _mm256_set1_ps(0x1p62f);
    const __m256 zero = _mm256_setzero_ps();
    unsigned i = *start;
    for (; i + 8 <= n; i += 8) {
        const float* q = p + 2 * i;
        const __m256 v0 = _mm256_loadu_ps(q);      // bins 0 ... 3
        const __m256 v1 = _mm256_loadu_ps(q + 8);  // bins 4 ... 7
        const __m256 a0 = _mm256_and_ps(v0, absMask), a1 = _mm256_and_ps(v1, absMask);
        const __m256 ok0 = _mm256_and_ps(
            _mm256_or_ps(_mm256_cmp_ps(a0, zero, _CMP_EQ_OQ), _mm256_cmp_ps(a0, low, _CMP_GE_OS)),
            _mm256_cmp_ps(a0, high, _CMP_LE_OS));
        const __m256 ok1 = _mm256_and_ps(
            _mm256_or_ps(_mm256_cmp_ps(a1, zero, _CMP_EQ_OQ), _mm256_cmp_ps(a1, low, _CMP_GE_OS)),
            _mm256_cmp_ps(a1, high, _CMP_LE_OS));
        if (_mm256_movemask_ps(_mm256_and_ps(ok0, ok1)) != 0xff) {
            Mag4(q, mag + i);
            Mag4(q + 8, mag + i + 4);
            continue;
        }
        const __m256 s0 = _mm256_mul_ps(v0, v0), s1 = _mm256_mul_ps(v1, v1);
        // Per half: bins 0 1 4 5 | 2 3 6 7; the pairs put back in order.
        const __m256 re2 = _mm256_shuffle_ps(s0, s1, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 im2 = _mm256_shuffle_ps(s0, s1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 m = _mm256_sqrt_ps(_mm256_add_ps(re2, im2));
        _mm256_storeu_ps(mag + i,
                         _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(m), _MM_SHUFFLE(3, 1, 2, 0))));
    }
    *start = i;
}
#endif

}  // namespace
#endif

void Magnitudes(const Complex32* src, float* mag, unsigned n, SimdLevel level) {
    unsigned i = 0;
#if QUENLITH_KIT_SSE2
    const float* p = reinterpret_cast<const float*>(src);
#if QUENLITH_HAS_AVX2_TARGET
    if (level == SimdLevel::kAvx2) MagGroups8(p, mag, n, &i);
#endif
    for (; i + 4 <= n; i += 4) Mag4(p + 2 * i, mag + i);
#endif
    (void)level;
    for (; i < n; ++i) {
        const double re = src[i].re, im = src[i].im;
        mag[i] = static_cast<float>(std::sqrt(re * re + im * im));
    }
}

#if QUENLITH_KIT_SSE2
namespace {

// Sine and cosine of four phases of at most kFastPhaseLimit in magnitude:
// reduction by multiples of pi/2 in three parts (the first exact for such
// multiples), then minimax polynomials on [-pi/4, pi/4].
constexpr float kFastPhaseLimit = 8192.0f;

void SinCos4(__m128 x, __m128* sinOut, __m128* cosOut) {
    // Nearest multiple by truncation of t +- 0.5, so the rounding mode the
    // host has set does not matter.
    const __m128 t = _mm_mul_ps(x, _mm_set1_ps(0.63661977236758134f));
    const __m128 halfWithSign =
        _mm_or_ps(_mm_set1_ps(0.5f), _mm_and_ps(t, _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN))));
    const __m128i quadrant = _mm_cvttps_epi32(_mm_add_ps(t, halfWithSign));
    const __m128 j = _mm_cvtepi32_ps(quadrant);
    __m128 y = _mm_sub_ps(x, _mm_mul_ps(j, _mm_set1_ps(1.5703125f)));
    y = _mm_sub_ps(y, _mm_mul_ps(j, _mm_set1_ps(4.837512969970703125e-4f)));
    y = _mm_sub_ps(y, _mm_mul_ps(j, _mm_set1_ps(7.54978995489188216e-8f)));
    const __m128 y2 = _mm_mul_ps(y, y);

    __m128 s = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-1.9515295891e-4f), y2), _mm_set1_ps(8.3321608736e-3f));
    s = _mm_add_ps(_mm_mul_ps(s, y2), _mm_set1_ps(-1.6666654611e-1f));
    s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(s, y2), y), y);

    __m128 c = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.443315711809948e-5f), y2), _mm_set1_ps(-1.388731625493765e-3f));
    c = _mm_add_ps(_mm_mul_ps(c, y2), _mm_set1_ps(4.166664568298827e-2f));
    c = _mm_mul_ps(_mm_mul_ps(c, y2), y2);
    c = _mm_add_ps(_mm_sub_ps(c, _mm_mul_ps(y2, _mm_set1_ps(0.5f))), _mm_set1_ps(1.0f));

    // Quadrant q: sin = s, c, -s, -c and cos = c, -s, -c, s for q = 0 .. 3.
    const __m128i one = _mm_set1_epi32(1), two = _mm_set1_epi32(2);
    const __m128 swap = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(quadrant, one), one));
    const __m128 sinSign = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(quadrant, two), 30));
    const __m128 cosSign =
        _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(_mm_add_epi32(quadrant, one), two), 30));
    const __m128 sinValue = _mm_or_ps(_mm_and_ps(swap, c), _mm_andnot_ps(swap, s));
    const __m128 cosValue = _mm_or_ps(_mm_and_ps(swap, s), _mm_andnot_ps(swap, c));
    *sinOut = _mm_xor_ps(sinValue, sinSign);
    *cosOut = _mm_xor_ps(cosValue, cosSign);
}

// Phases up to kWrappedPhaseLimit in magnitude, which takes in every phase
// wrapped into [-pi, pi] with room to spare.
constexpr float kWrappedPhaseLimit = 4.0f;

// Keeps a vector constant in a register or on the stack: GCC otherwise
// rebuilds every splatted constant inside the loop from a scalar (a load and
// a shuffle each time).
inline __m128 Held(__m128 v) {
#if defined(__GNUC__)
    __asm__("" : "+x"(v));
#endif
    return v;
}

// The constants of SinCosWrapped4: pi - |x| in two parts (the first
// difference is exact for |x| in [pi/2, 2pi]) and polynomials in y^2 for
// |y| <= pi/2, least-squares fits with errors below 1e-8.
struct WrappedSinCos {
    __m128 signBit = Held(_mm_set1_ps(-0.0f));
    __m128 halfPi = Held(_mm_set1_ps(1.57079637f));
    __m128 piHigh = Held(_mm_set1_ps(3.14159274f));
    __m128 piLow = Held(_mm_set1_ps(-8.74227766e-8f));
    __m128 s[5] = {Held(_mm_set1_ps(9.9999998142e-01f)), Held(_mm_set1_ps(-1.6666650261e-01f)),
                   Held(_mm_set1_ps(8.3329393337e-03f)), Held(_mm_set1_ps(-1.9803107189e-04f)),
                   Held(_mm_set1_ps(2.5946005084e-06f))};
    __m128 c[6] = {Held(_mm_set1_ps(9.9999999988e-01f)), Held(_mm_set1_ps(-4.9999999504e-01f)),
                   Held(_mm_set1_ps(4.1666640742e-02f)), Held(_mm_set1_ps(-1.3888412156e-03f)),
                   Held(_mm_set1_ps(2.4762540594e-05f)), Held(_mm_set1_ps(-2.6090721753e-07f))};
};

// Sine and cosine of four phases within +-kWrappedPhaseLimit: |x| beyond
// pi/2 is reflected about pi (sin(pi - a) = sin a, cos(pi - a) = -cos a).
inline void SinCosWrapped4(const WrappedSinCos& k, __m128 x, __m128* sinOut, __m128* cosOut) {
    const __m128 a = _mm_andnot_ps(k.signBit, x);
    const __m128 xSign = _mm_and_ps(k.signBit, x);
    const __m128 far = _mm_cmpgt_ps(a, k.halfPi);
    const __m128 reflected = _mm_add_ps(_mm_sub_ps(k.piHigh, a), k.piLow);
    const __m128 y = _mm_or_ps(_mm_and_ps(far, reflected), _mm_andnot_ps(far, a));
    const __m128 y2 = _mm_mul_ps(y, y);

    __m128 s = _mm_add_ps(_mm_mul_ps(k.s[4], y2), k.s[3]);
    s = _mm_add_ps(_mm_mul_ps(s, y2), k.s[2]);
    s = _mm_add_ps(_mm_mul_ps(s, y2), k.s[1]);
    s = _mm_add_ps(_mm_mul_ps(s, y2), k.s[0]);
    s = _mm_mul_ps(s, y);

    __m128 c = _mm_add_ps(_mm_mul_ps(k.c[5], y2), k.c[4]);
    c = _mm_add_ps(_mm_mul_ps(c, y2), k.c[3]);
    c = _mm_add_ps(_mm_mul_ps(c, y2), k.c[2]);
    c = _mm_add_ps(_mm_mul_ps(c, y2), k.c[1]);
    c = _mm_add_ps(_mm_mul_ps(c, y2), k.c[0]);

    *sinOut = _mm_xor_ps(s, xSign);
    *cosOut = _mm_xor_ps(c, _mm_and_ps(far, k.signBit));
}

}  // namespace
#endif

void PolarToCart(const float* mag, const float* phase, Complex32* dst, unsigned n) {
    unsigned i = 0;
#if QUENLITH_KIT_SSE2
    float* out = reinterpret_cast<float*>(dst);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 limit = _mm_set1_ps(kFastPhaseLimit);
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(phase + i);
        // Larger phases, infinities and NaN take the library functions.
        if (_mm_movemask_ps(_mm_cmple_ps(_mm_and_ps(x, absMask), limit)) != 0xf) {
            for (unsigned l = i; l < i + 4; ++l)
                dst[l] = {mag[l] * std::cos(phase[l]), mag[l] * std::sin(phase[l])};
            continue;
        }
        __m128 sinX, cosX;
        SinCos4(x, &sinX, &cosX);
        const __m128 m = _mm_loadu_ps(mag + i);
        const __m128 re = _mm_mul_ps(m, cosX), im = _mm_mul_ps(m, sinX);
        _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(re, im));
    }
#endif
    for (; i < n; ++i) dst[i] = {mag[i] * std::cos(phase[i]), mag[i] * std::sin(phase[i])};
}

#if QUENLITH_HAS_AVX2_TARGET
namespace {

// SinCosWrapped4 on eight phases, lane for lane.
QUENLITH_AVX2_TARGET inline void SinCosWrapped8(__m256 x, __m256* sinOut, __m256* cosOut) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 a = _mm256_andnot_ps(signBit, x);
    const __m256 xSign = _mm256_and_ps(signBit, x);
    const __m256 far = _mm256_cmp_ps(a, _mm256_set1_ps(1.57079637f), _CMP_GT_OS);
    const __m256 reflected =
        _mm256_add_ps(_mm256_sub_ps(_mm256_set1_ps(3.14159274f), a), _mm256_set1_ps(-8.74227766e-8f));
    const __m256 y = _mm256_blendv_ps(a, reflected, far);
    const __m256 y2 = _mm256_mul_ps(y, y);

    __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(2.5946005084e-06f), y2), _mm256_set1_ps(-1.9803107189e-04f));
    s = _mm256_add_ps(_mm256_mul_ps(s, y2), _mm256_set1_ps(8.3329393337e-03f));
    s = _mm256_add_ps(_mm256_mul_ps(s, y2), _mm256_set1_ps(-1.6666650261e-01f));
    s = _mm256_add_ps(_mm256_mul_ps(s, y2), _mm256_set1_ps(9.9999998142e-01f));
    s = _mm256_mul_ps(s, y);

    __m256 c = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(-2.6090721753e-07f), y2), _mm256_set1_ps(2.4762540594e-05f));
    c = _mm256_add_ps(_mm256_mul_ps(c, y2), _mm256_set1_ps(-1.3888412156e-03f));
    c = _mm256_add_ps(_mm256_mul_ps(c, y2), _mm256_set1_ps(4.1666640742e-02f));
    c = _mm256_add_ps(_mm256_mul_ps(c, y2), _mm256_set1_ps(-4.9999999504e-01f));
    c = _mm256_add_ps(_mm256_mul_ps(c, y2), _mm256_set1_ps(9.9999999988e-01f));

    *sinOut = _mm256_xor_ps(s, xSign);
    *cosOut = _mm256_xor_ps(c, _mm256_and_ps(far, signBit));
}

// One group of eight bins whose phases are all within the wrapped range.
QUENLITH_AVX2_TARGET inline void PolarGroup8(const float* mag, __m256 sinX, __m256 cosX, float* out) {
    const __m256 m = _mm256_loadu_ps(mag);
    const __m256 re = _mm256_mul_ps(m, cosX), im = _mm256_mul_ps(m, sinX);
    // Per half: bins 0 1 | 4 5 and 2 3 | 6 7.
    const __m256 u = _mm256_unpacklo_ps(re, im), v = _mm256_unpackhi_ps(re, im);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(u, v, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(u, v, 0x31));
}

// PolarToCartWrapped's groups of eight, G side by side so that their
// polynomial chains overlap; returns the first index left.
constexpr int kPolarGroups = 4;

template <int G>
QUENLITH_AVX2_TARGET unsigned PolarToCartWrappedAvx2(const float* mag, const float* phase, Complex32* dst,
                                                     unsigned n, unsigned i) {
    float* out = reinterpret_cast<float*>(dst);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 limit = _mm256_set1_ps(kWrappedPhaseLimit);
    for (; i + 8 * G <= n; i += 8 * G) {
        __m256 x[G];
        bool inRange = true;
        for (int g = 0; g < G; ++g) {
            x[g] = _mm256_loadu_ps(phase + i + 8 * g);
            inRange = inRange &&
                      _mm256_movemask_ps(_mm256_cmp_ps(_mm256_and_ps(x[g], absMask), limit, _CMP_LE_OS)) == 0xff;
        }
        if (!inRange) {
            // Anything else (and NaN) takes the general conversion, group
            // by group.
            if (G > 1) {
                PolarToCartWrappedAvx2<1>(mag, phase, dst, i + 8 * G, i);
            } else {
                PolarToCart(mag + i, phase + i, dst + i, 8);
            }
            continue;
        }
        __m256 sinX[G], cosX[G];
        for (int g = 0; g < G; ++g) SinCosWrapped8(x[g], &sinX[g], &cosX[g]);
        for (int g = 0; g < G; ++g) PolarGroup8(mag + i + 8 * g, sinX[g], cosX[g], out + 2 * (i + 8 * g));
    }
    return i;
}

}  // namespace
#endif

void PolarToCartWrapped(const float* mag, const float* phase, Complex32* dst, unsigned n,
                        SimdLevel level) {
    unsigned i = 0;
#if QUENLITH_KIT_SSE2
#if QUENLITH_HAS_AVX2_TARGET
    if (level == SimdLevel::kAvx2) {
        i = PolarToCartWrappedAvx2<kPolarGroups>(mag, phase, dst, n, 0);
        i = PolarToCartWrappedAvx2<1>(mag, phase, dst, n, i);
    }
#endif
    float* out = reinterpret_cast<float*>(dst);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 limit = _mm_set1_ps(kWrappedPhaseLimit);
    const WrappedSinCos constants;
    // Two groups of four side by side, so that their polynomial chains
    // overlap.
    for (; i + 8 <= n; i += 8) {
        const __m128 x0 = _mm_loadu_ps(phase + i), x1 = _mm_loadu_ps(phase + i + 4);
        const __m128 inRange = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(x0, absMask), limit),
                                          _mm_cmple_ps(_mm_and_ps(x1, absMask), limit));
        // Anything else (and NaN) takes the general conversion.
        if (_mm_movemask_ps(inRange) != 0xf) {
            PolarToCart(mag + i, phase + i, dst + i, 8);
            continue;
        }
        __m128 sin0, cos0, sin1, cos1;
        SinCosWrapped4(constants, x0, &sin0, &cos0);
        SinCosWrapped4(constants, x1, &sin1, &cos1);
        const __m128 m0 = _mm_loadu_ps(mag + i), m1 = _mm_loadu_ps(mag + i + 4);
        const __m128 re0 = _mm_mul_ps(m0, cos0), im0 = _mm_mul_ps(m0, sin0);
        const __m128 re1 = _mm_mul_ps(m1, cos1), im1 = _mm_mul_ps(m1, sin1);
        _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(re0, im0));
        _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(re0, im0));
        _mm_storeu_ps(out + 2 * i + 8, _mm_unpacklo_ps(re1, im1));
        _mm_storeu_ps(out + 2 * i + 12, _mm_unpackhi_ps(re1, im1));
    }
    // The last few bins (the Nyquist bin: a spectrum of b/2 + 1 bins is one
    // past a multiple of eight) go through the same polynomials in a padded
    // group rather than the C library's sine and cosine, whose last bits
    // differ between C libraries.
    if (i < n) {
        const unsigned rest = n - i;
        alignas(16) float m[8] = {}, x[8] = {};
        bool inRange = true;
        for (unsigned l = 0; l < rest; ++l) {
            m[l] = mag[i + l];
            x[l] = phase[i + l];
            inRange = inRange && std::fabs(x[l]) <= kWrappedPhaseLimit;
        }
        if (inRange) {
            alignas(16) float re[8], im[8];
            for (unsigned g = 0; g < 8; g += 4) {
                __m128 sinX, cosX;
                SinCosWrapped4(constants, _mm_load_ps(x + g), &sinX, &cosX);
                const __m128 mg = _mm_load_ps(m + g);
                _mm_store_ps(re + g, _mm_mul_ps(mg, cosX));
                _mm_store_ps(im + g, _mm_mul_ps(mg, sinX));
            }
            for (unsigned l = 0; l < rest; ++l) dst[i + l] = {re[l], im[l]};
            i = n;
        }
    }
#endif
    (void)level;
    if (i < n) PolarToCart(mag + i, phase + i, dst + i, n - i);
}

namespace {

// Index of the first element that is not NaN (0 when every element is NaN),
// so a NaN in front cannot hide the real extreme.
QUENLITH_TWIN_BODY unsigned FirstNumber(const float* src, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (!std::isnan(src[i])) return i;
    return 0;
}

// Index of the first element that no other one beats (a comparison with NaN
// is false, so NaN never wins).
template <typename Beats>
unsigned ExtremeIndex(const float* src, unsigned n, SimdLevel level, Beats beats) {
    unsigned best = 0;
    RunAtLevel(level, [&]() QUENLITH_TWIN_LAMBDA {
        // A local index: stored through the capture in every step, it would
        // also make the compiler read n again after each store.
        unsigned at = FirstNumber(src, n);
        for (unsigned i = at + 1; i < n; ++i)
            if (beats(src[i], src[at])) at = i;
        best = at;
    });
    return best;
}

}  // namespace

float MinIndex(const float* src, unsigned n, unsigned* index, SimdLevel level) {
    const unsigned best = ExtremeIndex(src, n, level, [](float a, float b) QUENLITH_TWIN_LAMBDA { return a < b; });
    if (index) *index = best;
    return src[best];
}

float MaxIndex(const float* src, unsigned n, unsigned* index, SimdLevel level) {
    const unsigned best = ExtremeIndex(src, n, level, [](float a, float b) QUENLITH_TWIN_LAMBDA { return a > b; });
    if (index) *index = best;
    return src[best];
}

}  // namespace quenlith::kit
