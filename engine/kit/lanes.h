#pragma once
// Vector lanes for kernels written once and compiled at two widths: Lanes4
// (an SSE2 register of four floats) and Lanes8 (an AVX2 register of eight,
// compiled for AVX2 without FMA). A kernel is a template over the lane type
// that uses only its operations; every operation rounds as the one scalar
// operation it stands for, so both widths give the same bits.
//
// A kernel file includes its kernel text twice, in two namespaces: once as
// it is, with `using Lanes = Lanes4;`, and once between
// QUENLITH_AVX2_BEGIN / QUENLITH_AVX2_END with `using Lanes = Lanes8;`.
// Everything defined in that region, templates and lambdas too, is compiled
// for AVX2, so its 8-lane instantiations can use the AVX2 operations and its
// 4-lane ones run VEX-encoded (see RunAtLevel in simd_target.h for why that
// matters). The compilers refuse AVX2 intrinsics in a template compiled for
// the baseline, hence the region rather than one template for both.
//
// Jobs: AVX2's shuffles and unpacks act on each 128-bit half of a register
// on its own. Kernels that shuffle (the FFT's first passes) run one 4-lane
// job per half: Lanes8 holds two jobs side by side, Lanes4 one. Offsets
// holds one offset per job (an unsigned for Lanes4, a JobPair for Lanes8)
// and the *At operations load or store each job's four lanes at its own
// offset. Every other operation treats the lanes in order, 0 to W-1.

#include <cstddef>
#include <cstdint>

#include "engine/kit/simd_target.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUENLITH_HAS_LANES4 1
#else
#define QUENLITH_HAS_LANES4 0
#endif

// The lane operations and the kernels' small steps are functions only for
// the reader: each is inlined wherever it is used.
#if defined(__GNUC__)
#define QUENLITH_INLINE __attribute__((always_inline))
#else
#define QUENLITH_INLINE
#endif

#if defined(__clang__)
#define QUENLITH_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define QUENLITH_AVX2_END _Pragma("clang attribute pop")
#else
#define QUENLITH_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define QUENLITH_AVX2_END _Pragma("GCC pop_options")
#endif

namespace quenlith::kit {

// The offsets of two jobs (low and high half), with the index arithmetic the
// kernels apply to one offset done to each. Pointer-sized, so that the
// compiler may fold an offset's constant part into the address.
struct JobPair {
    std::size_t low, high;
};
QUENLITH_INLINE constexpr JobPair operator+(JobPair a, std::size_t b) { return {a.low + b, a.high + b}; }
QUENLITH_INLINE constexpr JobPair operator-(JobPair a, std::size_t b) { return {a.low - b, a.high - b}; }
QUENLITH_INLINE constexpr JobPair operator-(std::size_t a, JobPair b) { return {a - b.low, a - b.high}; }
QUENLITH_INLINE constexpr JobPair operator*(std::size_t a, JobPair b) { return {a * b.low, a * b.high}; }
QUENLITH_INLINE constexpr JobPair operator^(JobPair a, std::size_t b) { return {a.low ^ b, a.high ^ b}; }

#if QUENLITH_HAS_LANES4

struct Lanes4 {
    using V = __m128;
    using I = __m128i;
    struct Complex {
        V re, im;
    };
    using Offsets = unsigned;
    static constexpr unsigned kWidth = 4;
    static constexpr unsigned kJobs = 1;
    static constexpr int kAllLanes = 0xf;  // MoveMask with every lane set

    QUENLITH_INLINE static V Set(float x) { return _mm_set1_ps(x); }
    QUENLITH_INLINE static V Zero() { return _mm_setzero_ps(); }
    QUENLITH_INLINE static V AllOnes() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
    QUENLITH_INLINE static V Load(const float* p) { return _mm_loadu_ps(p); }
    // From a table on a 16-byte boundary: an aligned load folds into the
    // arithmetic as a memory operand (an unaligned one would take a register,
    // which 32-bit code, with eight, often spills).
    QUENLITH_INLINE static V LoadTable(const float* p) { return _mm_load_ps(p); }
    QUENLITH_INLINE static void Store(float* p, V a) { _mm_storeu_ps(p, a); }

    QUENLITH_INLINE static V Add(V a, V b) { return _mm_add_ps(a, b); }
    QUENLITH_INLINE static V Sub(V a, V b) { return _mm_sub_ps(a, b); }
    QUENLITH_INLINE static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    QUENLITH_INLINE static V Div(V a, V b) { return _mm_div_ps(a, b); }
    // a < b ? a : b, so b where either is NaN.
    QUENLITH_INLINE static V Min(V a, V b) { return _mm_min_ps(a, b); }
    QUENLITH_INLINE static V And(V a, V b) { return _mm_and_ps(a, b); }
    QUENLITH_INLINE static V AndNot(V a, V b) { return _mm_andnot_ps(a, b); }  // ~a & b
    QUENLITH_INLINE static V Or(V a, V b) { return _mm_or_ps(a, b); }
    QUENLITH_INLINE static V Xor(V a, V b) { return _mm_xor_ps(a, b); }
    QUENLITH_INLINE static V CmpLt(V a, V b) { return _mm_cmplt_ps(a, b); }
    QUENLITH_INLINE static V CmpGt(V a, V b) { return _mm_cmpgt_ps(a, b); }
    QUENLITH_INLINE static V CmpGe(V a, V b) { return _mm_cmpge_ps(a, b); }
    QUENLITH_INLINE static V CmpEq(V a, V b) { return _mm_cmpeq_ps(a, b); }
    // a where mask (all ones or all zeros per lane) is set, else b.
    QUENLITH_INLINE static V Select(V mask, V a, V b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    QUENLITH_INLINE static int MoveMask(V a) { return _mm_movemask_ps(a); }
    // Rounded toward zero, for |a| < 2^31.
    QUENLITH_INLINE static V Truncate(V a) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(a)); }
    QUENLITH_INLINE static V Reverse(V a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }

    QUENLITH_INLINE static I SetInt(int x) { return _mm_set1_epi32(x); }
    QUENLITH_INLINE static I TruncateToInt(V a) { return _mm_cvttps_epi32(a); }
    QUENLITH_INLINE static V ToFloat(I a) { return _mm_cvtepi32_ps(a); }
    QUENLITH_INLINE static I MinInt(I a, I b) {
        const I over = _mm_cmpgt_epi32(a, b);
        return _mm_or_si128(_mm_and_si128(over, b), _mm_andnot_si128(over, a));
    }
    // To p on a kWidth * 4-byte boundary.
    QUENLITH_INLINE static void StoreInt(std::int32_t* p, I a) { _mm_store_si128(reinterpret_cast<I*>(p), a); }

    // kWidth interleaved complex values from p[0 .. 2 kWidth - 1], split.
    QUENLITH_INLINE static Complex LoadInterleaved(const float* p) { return LoadInterleavedAt(p, 0); }
    // The complex values of a interleaved: the first kWidth floats in
    // *first, the rest in *second.
    QUENLITH_INLINE static void Interleave(Complex a, V* first, V* second) {
        *first = _mm_unpacklo_ps(a.re, a.im);
        *second = _mm_unpackhi_ps(a.re, a.im);
    }
    // Lane l: table[index[l]] in *first, table[index[l] + 1] in *second,
    // from 64-bit loads.
    QUENLITH_INLINE static void GatherPairs(const float* table, const std::int32_t* index, V* first, V* second) {
        const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(table + index[0])),
                                        reinterpret_cast<const __m64*>(table + index[1]));
        const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(table + index[2])),
                                        reinterpret_cast<const __m64*>(table + index[3]));
        *first = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        *second = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
    }

    // ---- jobs ----
    // The jobs' offsets: first, first + step, ... (one job: first).
    QUENLITH_INLINE static Offsets Jobs(unsigned first, int) { return first; }
    // table[j], table[j + 1], ... (one job: table[j]).
    QUENLITH_INLINE static Offsets JobsOf(const std::uint32_t* table, unsigned j) { return table[j]; }
    QUENLITH_INLINE static bool AnyZero(Offsets o) { return o == 0; }
    QUENLITH_INLINE static unsigned Lowest(Offsets o) { return o; }
    QUENLITH_INLINE static bool Descending(Offsets) { return false; }
    // All ones, but for lane 0 of each job whose offset is 0.
    QUENLITH_INLINE static V KeepAllButFirstAtZero(Offsets) { return _mm_castsi128_ps(_mm_set_epi32(-1, -1, -1, 0)); }
    QUENLITH_INLINE static V SwapJobs(V a) { return a; }
    // Each job's four lanes from base + its offset.
    QUENLITH_INLINE static V LoadAt(const float* base, Offsets o) { return _mm_loadu_ps(base + o); }
    // Each job's four interleaved complex values from base + its offset,
    // split; Reversed: lane l holds the values at 6 - 2l and 7 - 2l.
    QUENLITH_INLINE static Complex LoadInterleavedAt(const float* base, Offsets o) {
        const __m128 u = _mm_loadu_ps(base + o), v = _mm_loadu_ps(base + o + 4);
        return {_mm_shuffle_ps(u, v, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(u, v, _MM_SHUFFLE(3, 1, 3, 1))};
    }
    QUENLITH_INLINE static Complex LoadInterleavedReversedAt(const float* base, Offsets o) {
        const __m128 u = _mm_loadu_ps(base + o), v = _mm_loadu_ps(base + o + 4);
        return {_mm_shuffle_ps(v, u, _MM_SHUFFLE(0, 2, 0, 2)), _mm_shuffle_ps(v, u, _MM_SHUFFLE(1, 3, 1, 3))};
    }
    // A group (four real parts, then four imaginary parts) per job, at base
    // + its offset.
    QUENLITH_INLINE static Complex LoadGroupAt(const float* base, Offsets o) { return {_mm_loadu_ps(base + o), _mm_loadu_ps(base + o + 4)}; }
    QUENLITH_INLINE static void StoreGroupAt(float* base, Offsets o, Complex a) {
        _mm_storeu_ps(base + o, a.re);
        _mm_storeu_ps(base + o + 4, a.im);
    }
    // kWidth consecutive points of grouped data at p: kWidth / 4 groups.
    QUENLITH_INLINE static Complex LoadGroups(const float* p) { return LoadGroupAt(p, 0); }
    QUENLITH_INLINE static void StoreGroups(float* p, Complex a) { StoreGroupAt(p, 0, a); }
    // Transposes each job's 4 x 4 block (row t: lanes of r_t).
    QUENLITH_INLINE static void Transpose4(V& r0, V& r1, V& r2, V& r3) { _MM_TRANSPOSE4_PS(r0, r1, r2, r3); }
    // The first or the last job's four lanes to p (on a 16-byte boundary).
    QUENLITH_INLINE static void StoreFirstJob(float* p, V a) { _mm_store_ps(p, a); }
    QUENLITH_INLINE static void StoreLastJob(float* p, V a) { _mm_store_ps(p, a); }
    // Each job's lanes 3, 2, 1 in lanes 1, 2, 3; lane 0 from the previous
    // job's lane 0, for the first job *carry.
    QUENLITH_INLINE static V MirrorShift(V a, const float* carry) {
        return _mm_move_ss(_mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 2, 3, 0)), _mm_load_ss(carry));
    }
};

#endif  // QUENLITH_HAS_LANES4

#if QUENLITH_HAS_AVX2_TARGET
QUENLITH_AVX2_BEGIN

struct Lanes8 {
    using V = __m256;
    using I = __m256i;
    struct Complex {
        V re, im;
    };
    using Offsets = JobPair;
    static constexpr unsigned kWidth = 8;
    static constexpr unsigned kJobs = 2;
    static constexpr int kAllLanes = 0xff;

    QUENLITH_INLINE static V Set(float x) { return _mm256_set1_ps(x); }
    QUENLITH_INLINE static V Zero() { return _mm256_setzero_ps(); }
    QUENLITH_INLINE static V AllOnes() { return _mm256_castsi256_ps(_mm256_set1_epi32(-1)); }
    QUENLITH_INLINE static V Load(const float* p) { return _mm256_loadu_ps(p); }
    // VEX-encoded arithmetic takes unaligned memory operands too.
    QUENLITH_INLINE static V LoadTable(const float* p) { return _mm256_loadu_ps(p); }
    QUENLITH_INLINE static void Store(float* p, V a) { _mm256_storeu_ps(p, a); }

    QUENLITH_INLINE static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    QUENLITH_INLINE static V Sub(V a, V b) { return _mm256_sub_ps(a, b); }
    QUENLITH_INLINE static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    QUENLITH_INLINE static V Div(V a, V b) { return _mm256_div_ps(a, b); }
    QUENLITH_INLINE static V Min(V a, V b) { return _mm256_min_ps(a, b); }
    QUENLITH_INLINE static V And(V a, V b) { return _mm256_and_ps(a, b); }
    QUENLITH_INLINE static V AndNot(V a, V b) { return _mm256_andnot_ps(a, b); }
    QUENLITH_INLINE static V Or(V a, V b) { return _mm256_or_ps(a, b); }
    QUENLITH_INLINE static V Xor(V a, V b) { return _mm256_xor_ps(a, b); }
    QUENLITH_INLINE static V CmpLt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    QUENLITH_INLINE static V CmpGt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
    QUENLITH_INLINE static V CmpGe(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
    QUENLITH_INLINE static V CmpEq(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    QUENLITH_INLINE static V Select(V mask, V a, V b) { return _mm256_blendv_ps(b, a, mask); }
    QUENLITH_INLINE static int MoveMask(V a) { return _mm256_movemask_ps(a); }
    QUENLITH_INLINE static V Truncate(V a) { return _mm256_round_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    QUENLITH_INLINE static V Reverse(V a) { return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }

    QUENLITH_INLINE static I SetInt(int x) { return _mm256_set1_epi32(x); }
    QUENLITH_INLINE static I TruncateToInt(V a) { return _mm256_cvttps_epi32(a); }
    QUENLITH_INLINE static V ToFloat(I a) { return _mm256_cvtepi32_ps(a); }
    QUENLITH_INLINE static I MinInt(I a, I b) { return _mm256_min_epi32(a, b); }
    QUENLITH_INLINE static void StoreInt(std::int32_t* p, I a) { _mm256_store_si256(reinterpret_cast<I*>(p), a); }

    QUENLITH_INLINE static Complex LoadInterleaved(const float* p) {
        const __m256 lo = _mm256_loadu_ps(p), hi = _mm256_loadu_ps(p + 8);
        // Per half: the real parts of values 0 1 4 5 | 2 3 6 7; the pairs put
        // back in order.
        const __m256 r = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 i = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        return {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), _MM_SHUFFLE(3, 1, 2, 0))),
                _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(i), _MM_SHUFFLE(3, 1, 2, 0)))};
    }
    QUENLITH_INLINE static void Interleave(Complex a, V* first, V* second) {
        const __m256 u = _mm256_unpacklo_ps(a.re, a.im), v = _mm256_unpackhi_ps(a.re, a.im);
        *first = _mm256_permute2f128_ps(u, v, 0x20);
        *second = _mm256_permute2f128_ps(u, v, 0x31);
    }
    // From 64-bit loads: the processor's gather instruction is microcoded on
    // some machines and slower than the loads it stands for.
    QUENLITH_INLINE static void GatherPairs(const float* table, const std::int32_t* index, V* first, V* second) {
        __m128 lo0, lo1, hi0, hi1;
        Lanes4::GatherPairs(table, index, &lo0, &lo1);
        Lanes4::GatherPairs(table, index + 4, &hi0, &hi1);
        *first = _mm256_insertf128_ps(_mm256_castps128_ps256(lo0), hi0, 1);
        *second = _mm256_insertf128_ps(_mm256_castps128_ps256(lo1), hi1, 1);
    }

    // ---- jobs ----
    QUENLITH_INLINE static Offsets Jobs(unsigned first, int step) {
        return {first, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(first) + step)};
    }
    QUENLITH_INLINE static Offsets JobsOf(const std::uint32_t* table, unsigned j) { return {table[j], table[j + 1]}; }
    QUENLITH_INLINE static bool AnyZero(Offsets o) { return o.low == 0 || o.high == 0; }
    QUENLITH_INLINE static std::size_t Lowest(Offsets o) { return o.high < o.low ? o.high : o.low; }
    QUENLITH_INLINE static bool Descending(Offsets o) { return o.high < o.low; }
    QUENLITH_INLINE static V KeepAllButFirstAtZero(Offsets o) {
        return _mm256_castsi256_ps(
            _mm256_set_epi32(-1, -1, -1, o.high == 0 ? 0 : -1, -1, -1, -1, o.low == 0 ? 0 : -1));
    }
    QUENLITH_INLINE static V SwapJobs(V a) { return _mm256_permute2f128_ps(a, a, 0x01); }
    QUENLITH_INLINE static V LoadAt(const float* base, Offsets o) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + o.low)), _mm_loadu_ps(base + o.high), 1);
    }
    QUENLITH_INLINE static Complex LoadInterleavedAt(const float* base, Offsets o) {
        const __m256 u = LoadAt(base, o), v = LoadAt(base + 4, o);
        return {_mm256_shuffle_ps(u, v, _MM_SHUFFLE(2, 0, 2, 0)), _mm256_shuffle_ps(u, v, _MM_SHUFFLE(3, 1, 3, 1))};
    }
    QUENLITH_INLINE static Complex LoadInterleavedReversedAt(const float* base, Offsets o) {
        const __m256 u = LoadAt(base, o), v = LoadAt(base + 4, o);
        return {_mm256_shuffle_ps(v, u, _MM_SHUFFLE(0, 2, 0, 2)), _mm256_shuffle_ps(v, u, _MM_SHUFFLE(1, 3, 1, 3))};
    }
    // A job's group is eight floats in a row: one full load or store each,
    // and lane permutes.
    QUENLITH_INLINE static Complex LoadGroupAt(const float* base, Offsets o) { return LoadGroupPair(base + o.low, base + o.high); }
    QUENLITH_INLINE static void StoreGroupAt(float* base, Offsets o, Complex a) { StoreGroupPair(base + o.low, base + o.high, a); }
    QUENLITH_INLINE static Complex LoadGroups(const float* p) { return LoadGroupPair(p, p + 8); }
    QUENLITH_INLINE static void StoreGroups(float* p, Complex a) { StoreGroupPair(p, p + 8, a); }
    QUENLITH_INLINE static Complex LoadGroupPair(const float* low, const float* high) {
        const __m256 x = _mm256_loadu_ps(low), y = _mm256_loadu_ps(high);
        return {_mm256_permute2f128_ps(x, y, 0x20), _mm256_permute2f128_ps(x, y, 0x31)};
    }
    QUENLITH_INLINE static void StoreGroupPair(float* low, float* high, Complex a) {
        _mm256_storeu_ps(low, _mm256_permute2f128_ps(a.re, a.im, 0x20));
        _mm256_storeu_ps(high, _mm256_permute2f128_ps(a.re, a.im, 0x31));
    }
    QUENLITH_INLINE static void Transpose4(V& r0, V& r1, V& r2, V& r3) {
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
        r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    }
    QUENLITH_INLINE static void StoreFirstJob(float* p, V a) { _mm_store_ps(p, _mm256_castps256_ps128(a)); }
    QUENLITH_INLINE static void StoreLastJob(float* p, V a) { _mm_store_ps(p, _mm256_extractf128_ps(a, 1)); }
    QUENLITH_INLINE static V MirrorShift(V a, const float* carry) {
        const __m256 shifted = _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(0, 3, 2, 1, 0, 7, 6, 5));
        return _mm256_blend_ps(shifted, _mm256_broadcast_ss(carry), 0x01);
    }
};

QUENLITH_AVX2_END
#endif  // QUENLITH_HAS_AVX2_TARGET

}  // namespace quenlith::kit
