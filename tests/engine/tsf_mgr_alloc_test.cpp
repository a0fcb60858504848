// Processing allocates nothing: this binary's global operator new counts its
// calls while a measured region is open, around long runs of the channel
// engine on every path.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/CTsfMgr.h"
#include "engine_signals.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* CountedAllocation(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return CountedAllocation(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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

            g_allocations = 0;
            g_counting = true;
            size_t i = 0;
            for (unsigned c = 0; i < in.size(); ++c) {
                const unsigned n = static_cast<unsigned>(
                    std::min<size_t>(chunks[c % 5], in.size() - i));
                api->Process(&in[i], &out[i], n);
                i += n;
            }
            g_counting = false;
            EXPECT_EQ(g_allocations.load(), 0) << "pitch " << pitch << " timbre " << timbre;
            if (pitch < 1.0f) {
                EXPECT_GT(mgr.Tempo().Searches(), 50u) << pitch;
            }
        }
    }
}

TEST(CTsfMgrRealTime, TheCounterSeesAllocations) {
    g_allocations = 0;
    g_counting = true;
    static std::vector<float>* volatile sink = nullptr;
    sink = new std::vector<float>(10);
    g_counting = false;
    delete sink;
    EXPECT_GE(g_allocations.load(), 2);
}

}  // namespace
