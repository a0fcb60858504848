#include "engine/dsp_helpers.h"

#include <cmath>

#include "engine/kit/simd_target.h"
#include "engine/kit/vector_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int CeilLog2(unsigned x) {
    if (x <= 1) return 0;
    const float log = std::log2(static_cast<float>(x));
    int k = static_cast<int>(log);
    if (static_cast<float>(k) < log) ++k;
    return k;
}

double ParameterToFactor(int value) {
    if (value < 0) return (value + 100) / 200.0 + 0.5;
    return (value + 100) / 100.0;
}

#if QUENLITH_HAS_AVX2_TARGET
namespace {

// Eight outputs at a time from i on, below `end` (every output there
// interpolates), with the scalar loop's operations; returns the first output
// left. Where the step is at most 1, so that the eight outputs' k lie within
// k0 ... k0 + 7, the two neighbours of every output are picked out of two
// loads of in[k0 .. k0 + 8]; where it is at most 2 (k within k0 ... k0 + 15)
// out of four loads of in[k0 .. k0 + 16], while those lie inside the input;
// above, they are gathered, which is several times slower on some
// processors.
QUENLITH_AVX2_TARGET unsigned ResampleEight(const float* in, unsigned inCount, float* out, float step, unsigned i,
                                           unsigned end) {
    const __m256 steps = _mm256_set1_ps(step);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (; i + 8 <= end; i += 8) {
        const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(i)), lanes);
        const __m256 pos = _mm256_mul_ps(_mm256_cvtepi32_ps(index), steps);
        const __m256i k = _mm256_cvttps_epi32(pos);
        const __m256 fraction = _mm256_sub_ps(pos, _mm256_cvtepi32_ps(k));
        __m256 a, b;
        // Each output's k relative to the first output's.
        const int k0 = _mm_cvtsi128_si32(_mm256_castsi256_si128(k));
        const __m256i offset = _mm256_sub_epi32(k, _mm256_set1_epi32(k0));
        if (step <= 1.0f) {
            if (static_cast<unsigned>(k0) + 9 > inCount) break;
            a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(in + k0), offset);
            b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(in + k0 + 1), offset);
        } else if (step <= 2.0f && _mm256_extract_epi32(offset, 7) <= 15) {
            // (The last output's k lies at most 15 past the first one's
            // unless the positions' rounding, beyond 2^24, adds to it.)
            if (static_cast<unsigned>(k0) + 17 > inCount) break;
            // The permutes take the offset's low three bits; its bit 3, moved
            // to the sign, picks the upper eight.
            const __m256 upper = _mm256_castsi256_ps(_mm256_slli_epi32(offset, 28));
            const float* base = in + k0;
            a = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(base), offset),
                                 _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 8), offset), upper);
            b = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 1), offset),
                                 _mm256_permutevar8x32_ps(_mm256_loadu_ps(base + 9), offset), upper);
        } else {
            a = _mm256_i32gather_ps(in, k, 4);
            b = _mm256_i32gather_ps(in + 1, k, 4);
        }
        _mm256_storeu_ps(out + i, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), fraction)));
    }
    return i;
}

}  // namespace
#endif

void ResampleLinear(const float* in, unsigned inCount, float* out, unsigned outCount) {
    ResampleLinear(in, inCount, out, outCount, quenlith::kit::SimdLevel::kSse2);
}

namespace {

// ResampleLinear for inCount != outCount.
QUENLITH_TWIN_BODY void ResampleBody(const float* in, unsigned inCount, float* out, unsigned outCount,
                                     quenlith::kit::SimdLevel level) {
    const float step = static_cast<float>(inCount) / static_cast<float>(outCount);
    auto position = [step](unsigned i) { return static_cast<float>(i) * step; };
    // Positions never decrease, so the outputs whose k + 1 reaches the end
    // form a tail; before it every output interpolates.
    unsigned interpolated = outCount - 1;
    while (interpolated > 0 && static_cast<unsigned>(position(interpolated - 1)) + 1 >= inCount)
        --interpolated;
    unsigned i = 0;
#if defined(__SSE2__)
    // Four outputs at a time with the scalar loop's operations, in order.
    // Indices stay below 2^24 (counts are block lengths), so the integer
    // conversions are exact in both directions.
    if (outCount < (1u << 24)) {
#if QUENLITH_HAS_AVX2_TARGET
        if (level == quenlith::kit::SimdLevel::kAvx2) i = ResampleEight(in, inCount, out, step, i, interpolated);
#else
        (void)level;
#endif
        const __m128 steps = _mm_set1_ps(step);
        // The indices advance in a register: rebuilt from i every time, they
        // made 32-bit code keep i on the stack and wait for it there.
        const __m128i four = _mm_set1_epi32(4);
        __m128i index = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(i)), _mm_set_epi32(3, 2, 1, 0));
        for (; i + 4 <= interpolated; i += 4, index = _mm_add_epi32(index, four)) {
            const __m128 pos = _mm_mul_ps(_mm_cvtepi32_ps(index), steps);
            const __m128i k = _mm_cvttps_epi32(pos);
            const __m128 fraction = _mm_sub_ps(pos, _mm_cvtepi32_ps(k));
            alignas(16) int ks[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(ks), k);
            const __m128 a = _mm_set_ps(in[ks[3]], in[ks[2]], in[ks[1]], in[ks[0]]);
            const __m128 b = _mm_set_ps(in[ks[3] + 1], in[ks[2] + 1], in[ks[1] + 1], in[ks[0] + 1]);
            _mm_storeu_ps(out + i, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fraction)));
        }
    }
#endif
    for (; i < interpolated; ++i) {
        const float pos = position(i);
        const unsigned k = static_cast<unsigned>(pos);
        out[i] = in[k] + (in[k + 1] - in[k]) * (pos - static_cast<float>(k));
    }
    for (; i + 1 < outCount; ++i) {
        const unsigned k = static_cast<unsigned>(position(i));
        out[i] = in[k < inCount ? k : inCount - 1];
    }
    out[outCount - 1] = in[inCount - 1];
}

}  // namespace

void ResampleLinear(const float* in, unsigned inCount, float* out, unsigned outCount,
                    quenlith::kit::SimdLevel level) {
    // Every position is then whole, but in[k] + (in[k + 1] - in[k]) * 0 is
    // NaN where the difference overflows: a plain copy is the exact result.
    if (inCount == outCount) {
        quenlith::kit::Copy(in, out, outCount, level);
        return;
    }
    // The four-wide steps and the tail after the eight-wide ones run as a
    // VEX twin at the AVX2 level (engine/kit/simd_target.h).
    quenlith::kit::RunAtLevel(level,
                              [&]() QUENLITH_TWIN_LAMBDA { ResampleBody(in, inCount, out, outCount, level); });
}
