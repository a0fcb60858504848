#pragma once
// A channel engine configured as the stream driver configures one, for the
// engine tests.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/CTsfMgr.h"

namespace quenlith::test {

struct Engine {
    CTsfMgr mgr;
    ITsfPreservedD* api = nullptr;

    // SetSampleRate picks the path from the pitch and resets Advanced Tune,
    // hence this order.
    Engine(float pitch, unsigned rate, float timbre = 1.0f, unsigned tune = 25) {
        mgr.GetInterface(&api);
        api->SetPitch(pitch);
        api->SetSampleRate(rate);
        api->SetTimbre(timbre);
        api->SetAdvancedTune(tune);
    }

    // The whole input in calls of `chunk` samples (the last one shorter).
    std::vector<float> Run(const std::vector<float>& in, unsigned chunk) {
        std::vector<float> out(in.size());
        for (std::size_t i = 0; i < in.size(); i += chunk) {
            const unsigned n = static_cast<unsigned>(std::min<std::size_t>(chunk, in.size() - i));
            api->Process(&in[i], &out[i], n);
        }
        return out;
    }
};

}  // namespace quenlith::test
