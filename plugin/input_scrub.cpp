#include "plugin/input_scrub.h"

#include <cmath>
#include <limits>

namespace quenlith {

void ScrubInput(float* samples, uint32_t count) {
    constexpr float kLargestFinite = std::numeric_limits<float>::max();
    for (uint32_t i = 0; i < count; ++i) {
        const float x = samples[i];
        // Selects, not branches. NaN fails both comparisons and ends up at
        // +kInputLimit here, then the finiteness test (false for NaN and
        // +-Inf alone) turns it into 0.0.
        float limited = x < kInputLimit ? x : kInputLimit;
        limited = limited > -kInputLimit ? limited : -kInputLimit;
        samples[i] = std::fabs(x) <= kLargestFinite ? limited : 0.0f;
    }
}

}  // namespace quenlith
