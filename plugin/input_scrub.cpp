#include "plugin/input_scrub.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quenlith {

void ScrubInput(float* samples, uint32_t count) {
    constexpr float kLargestFinite = std::numeric_limits<float>::max();
    for (uint32_t i = 0; i < count; ++i) {
        const float x = samples[i];
        // False for NaN and +-Inf alone; a select, not a branch.
        const float finite = std::fabs(x) <= kLargestFinite ? x : 0.0f;
        samples[i] = std::min(std::max(finite, -kInputLimit), kInputLimit);
    }
}

}  // namespace quenlith
