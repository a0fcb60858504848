#include "plugin/input_scrub.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenlith {

void ScrubInto(const float* in, float* out, uint32_t count) {
    constexpr float kLargestFinite = std::numeric_limits<float>::max();
    uint32_t i = 0;
#if defined(__SSE2__)
    // minps and maxps are defined as a < b ? a : b and a > b ? a : b, the
    // selects below lane for lane (NaN included, which comes out as
    // +kInputLimit before the finiteness mask clears it). Compilers keep the
    // plain loop as compares and blends, three times the instructions.
    const __m128 high = _mm_set1_ps(kInputLimit), low = _mm_set1_ps(-kInputLimit);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largest = _mm_set1_ps(kLargestFinite);
    for (; i + 8 <= count; i += 8) {
        const __m128 x0 = _mm_loadu_ps(in + i), x1 = _mm_loadu_ps(in + i + 4);
        const __m128 finite0 = _mm_cmple_ps(_mm_and_ps(x0, magnitude), largest);
        const __m128 finite1 = _mm_cmple_ps(_mm_and_ps(x1, magnitude), largest);
        _mm_storeu_ps(out + i, _mm_and_ps(_mm_max_ps(_mm_min_ps(x0, high), low), finite0));
        _mm_storeu_ps(out + i + 4, _mm_and_ps(_mm_max_ps(_mm_min_ps(x1, high), low), finite1));
    }
#endif
    for (; i < count; ++i) {
        const float x = in[i];
        // Selects, not branches. NaN fails both comparisons and ends up at
        // +kInputLimit here, then the finiteness test (false for NaN and
        // +-Inf alone) turns it into 0.0.
        float limited = x < kInputLimit ? x : kInputLimit;
        limited = limited > -kInputLimit ? limited : -kInputLimit;
        out[i] = std::fabs(x) <= kLargestFinite ? limited : 0.0f;
    }
}

void ScrubInput(float* samples, uint32_t count) { ScrubInto(samples, samples, count); }

}  // namespace quenlith
