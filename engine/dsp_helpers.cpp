#include "engine/dsp_helpers.h"

#include <cmath>
#include <cstring>

int CeilLog2(unsigned x) {
    if (x <= 1) return 0;
    const float log = std::log2(static_cast<float>(x));
    int k = static_cast<int>(log);
    if (static_cast<float>(k) < log) ++k;
    return k;
}

void ResampleLinear(const float* in, unsigned inCount, float* out, unsigned outCount) {
    // Every position is then whole, but in[k] + (in[k + 1] - in[k]) * 0 is
    // NaN where the difference overflows: a plain copy is the exact result.
    if (inCount == outCount) {
        std::memmove(out, in, outCount * sizeof(float));
        return;
    }
    const float step = static_cast<float>(inCount) / static_cast<float>(outCount);
    for (unsigned i = 0; i + 1 < outCount; ++i) {
        const float pos = static_cast<float>(i) * step;
        const unsigned k = static_cast<unsigned>(pos);
        if (k + 1 < inCount) {
            out[i] = in[k] + (in[k + 1] - in[k]) * (pos - static_cast<float>(k));
        } else {
            out[i] = in[k < inCount ? k : inCount - 1];
        }
    }
    out[outCount - 1] = in[inCount - 1];
}
