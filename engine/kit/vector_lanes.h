#pragma once
// Register-level kernels of vector_ops.cpp for passes elsewhere that fuse
// several array operations into one: each gives, lane for lane, the bits of
// the array operation it comes from.

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUENLITH_KIT_SSE2 1
#else
#define QUENLITH_KIT_SSE2 0
#endif
// Kernels for AVX2 are compiled function by function (target attribute) and
// run only when the caller passes the level a processor check chose.
#if QUENLITH_KIT_SSE2 && defined(__GNUC__)
#include <immintrin.h>
#define QUENLITH_KIT_AVX2 1
#define QUENLITH_AVX2_TARGET __attribute__((target("avx2")))
#else
#define QUENLITH_KIT_AVX2 0
#endif

namespace quenlith::kit::lanes {

// Phases up to kWrappedPhaseLimit in magnitude, which takes in every phase
// wrapped into [-pi, pi] with room to spare.
constexpr float kWrappedPhaseLimit = 4.0f;

#if QUENLITH_KIT_SSE2
// ComplexMag: where every component of four bins is 0 or lies between 2^-63 and 2^62 in
// magnitude, the squares are summed in float: every square is a normal
// number (so flushing modes the host may set change nothing) and the sum
// cannot overflow. The result is then within one unit in the last place of
// the correctly rounded magnitude. Other bins (and infinities, NaN) take double precision,
// where float squares would overflow above about 1.8e19 and lose their
// precision below about 1e-19.
//
// ComplexMag of the four bins at p (interleaved) into mag.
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

#if QUENLITH_KIT_AVX2
// ComplexMag of the eight bins at p (interleaved): where all of them take
// Mag4's float path, the same operations per lane; any other group of eight
// goes to Mag4 four by four.
QUENLITH_AVX2_TARGET inline __m256 Mag8(const float* p) {
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 low = _mm256_set1_ps(0x1p-63f), high = _mm256_set1_ps(0x1p62f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 v0 = _mm256_loadu_ps(p);      // bins 0 ... 3
    const __m256 v1 = _mm256_loadu_ps(p + 8);  // bins 4 ... 7
    const __m256 a0 = _mm256_and_ps(v0, absMask), a1 = _mm256_and_ps(v1, absMask);
    const __m256 ok0 = _mm256_and_ps(
        _mm256_or_ps(_mm256_cmp_ps(a0, zero, _CMP_EQ_OQ), _mm256_cmp_ps(a0, low, _CMP_GE_OS)),
        _mm256_cmp_ps(a0, high, _CMP_LE_OS));
    const __m256 ok1 = _mm256_and_ps(
        _mm256_or_ps(_mm256_cmp_ps(a1, zero, _CMP_EQ_OQ), _mm256_cmp_ps(a1, low, _CMP_GE_OS)),
        _mm256_cmp_ps(a1, high, _CMP_LE_OS));
    if (_mm256_movemask_ps(_mm256_and_ps(ok0, ok1)) != 0xff) {
        alignas(32) float mag[8];
        Mag4(p, mag);
        Mag4(p + 8, mag + 4);
        return _mm256_load_ps(mag);
    }
    const __m256 s0 = _mm256_mul_ps(v0, v0), s1 = _mm256_mul_ps(v1, v1);
    // Per half: bins 0 1 4 5 | 2 3 6 7; the pairs put back in order.
    const __m256 re2 = _mm256_shuffle_ps(s0, s1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 im2 = _mm256_shuffle_ps(s0, s1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 m = _mm256_sqrt_ps(_mm256_add_ps(re2, im2));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(m), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Sine and cosine of eight phases within +-kWrappedPhaseLimit, lane for lane
// SinCosWrapped4 of vector_ops.cpp (which has the reasoning).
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
#endif
#endif

}  // namespace quenlith::kit::lanes
