// Processing allocates nothing: the test binary's global operator new counts
// its calls around long runs of the channel engine on every path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/CTsfMgr.h"
#include "engine_signals.h"
#include "support/allocation_counter.h"

namespace {

TEST(CTsfMgrRealTime, ProcessAllocatesNothingOnAnyPath) {
    const unsigned rate = 44100;
    // A voice with loud and silent stretches and a few clicks, so that the
    // splice path searches often and with every kind of lag.
    std::vector<float> in = enginetest::Voice(rate, rate * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        if ((i / 20000) % 3 == 2) in[i] = 0.0f;
        if (i % 9973 == 0) in[i] = 1.0f;
    }
    std::vector<float> out(in.size());
    const unsigned chunks[] = {1, 64, 441, 1320, 4096};

    for (float pitch : {0.5f, 0.7f, 1.0f, 1.5f, 2.0f}) {
        for (float timbre : {1.0f, 1.25f}) {
            CTsfMgr mgr;
            ITsfPreservedD* api = nullptr;
            mgr.GetInterface(&api);
            api->SetPitch(pitch);
            api->SetSampleRate(rate);
            api->SetTimbre(timbre);
            api->SetAdvancedTune(25);

            const std::size_t before = quenlith::test::AllocationCount();
            size_t i = 0;
            for (unsigned c = 0; i < in.size(); ++c) {
                const unsigned n = static_cast<unsigned>(
                    std::min<size_t>(chunks[c % 5], in.size() - i));
                api->Process(&in[i], &out[i], n);
                i += n;
            }
            const std::size_t allocations = quenlith::test::AllocationCount() - before;
            EXPECT_EQ(allocations, 0u) << "pitch " << pitch << " timbre " << timbre;
            if (pitch < 1.0f) {
                EXPECT_GT(mgr.Tempo().Searches(), 50u) << pitch;
            }
        }
    }
}

TEST(CTsfMgrRealTime, TheCounterSeesAllocations) {
    const std::size_t before = quenlith::test::AllocationCount();
    static std::vector<float>* volatile sink = nullptr;
    sink = new std::vector<float>(10);
    const std::size_t allocations = quenlith::test::AllocationCount() - before;
    delete sink;
    EXPECT_GE(allocations, 2u);
}

}  // namespace
