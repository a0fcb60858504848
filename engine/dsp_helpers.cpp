#include "engine/dsp_helpers.h"

#include <cmath>
#include <cstring>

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

void ResampleLinear(const float* in, unsigned inCount, float* out, unsigned outCount) {
    if (inCount == outCount) {
        std::memcpy(out, in, inCount * sizeof(float));
        return;
    }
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
        const __m128 steps = _mm_set1_ps(step);
        for (; i + 4 <= interpolated; i += 4) {
            const __m128i index = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(i)), _mm_set_epi32(3, 2, 1, 0));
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
