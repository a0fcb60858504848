// The period-splicing time-scale engine: lengths per rate, the pure delay at
// count = H, when and what it cuts, and its bounded store.

#include "engine/CTempo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine_signals.h"

namespace {

struct RateCase {
    unsigned rate, hop, analysis, crossFade, minLag;
};

TEST(CTempo, LengthsPerRate) {
    const RateCase cases[] = {
        {44100, 1320, 3528, 300, 88},
        {48000, 1440, 3840, 326, 96},
        {22050, 660, 1764, 150, 44},
        {8000, 240, 640, 54, 16},
    };
    for (const RateCase& c : cases) {
        CTempo tempo;
        EXPECT_EQ(tempo.Init(c.rate), c.hop) << c.rate;
        EXPECT_EQ(tempo.AnalysisLength(), c.analysis) << c.rate;
        EXPECT_EQ(tempo.CrossFadeLength(), c.crossFade) << c.rate;
        EXPECT_EQ(tempo.MinimumLag(), c.minLag) << c.rate;
    }
}

TEST(CTempo, RatesWithoutUsableLengthsAreRefused) {
    for (unsigned rate : {0u, 100u, 146u, 499u, 300000u}) {
        CTempo tempo;
        EXPECT_EQ(tempo.Init(rate), 0u) << rate;
    }
    CTempo tempo;
    EXPECT_EQ(tempo.Init(500), 12u);
}

TEST(CTempo, FullCountIsAPureDelayWithoutSearching) {
    CTempo tempo;
    const unsigned H = tempo.Init(44100);
    const unsigned delay = (3528 - H) / 2;
    ASSERT_EQ(delay, 1104u);
    const std::vector<float> in = enginetest::Noise(H * 10);
    std::vector<float> out(in.size());
    for (unsigned b = 0; b < 10; ++b) tempo.Process(&in[b * H], &out[b * H], H);
    for (unsigned i = 0; i < delay; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    for (unsigned i = delay; i < out.size(); ++i) ASSERT_EQ(out[i], in[i - delay]) << i;
    EXPECT_EQ(tempo.Searches(), 0u);
}

TEST(CTempo, SearchStartsOnlyWhenTheExcessPassesTheMinimumLag) {
    const std::vector<float> in = enginetest::Sine(441.0, 44100.0, 1320);
    std::vector<float> out(1320);
    CTempo tempo;
    tempo.Init(44100);
    tempo.Process(in.data(), out.data(), 1320 - 88);
    EXPECT_EQ(tempo.Searches(), 0u);
    EXPECT_EQ(tempo.Fill(), 88u);
    tempo.Init(44100);
    tempo.Process(in.data(), out.data(), 1320 - 89);
    EXPECT_EQ(tempo.Searches(), 1u);
}

TEST(CTempo, PeriodLongerThanTheExcessIsKeptForTheNextCall) {
    // 441 Hz: a period of exactly 100 samples.
    const std::vector<float> in = enginetest::Sine(441.0, 44100.0, 2640, 0.4);
    std::vector<float> out(1320);
    CTempo tempo;
    tempo.Init(44100);
    tempo.Process(in.data(), out.data(), 1320 - 89);
    EXPECT_EQ(tempo.RemovedSamples(), 0u);
    EXPECT_EQ(tempo.Fill(), 89u);
    // Excess 178: the candidates are 100, 200, ...; 100 is cut.
    tempo.Process(in.data() + 1320, out.data(), 1320 - 89);
    EXPECT_EQ(tempo.RemovedSamples(), 100u);
    EXPECT_EQ(tempo.Fill(), 78u);
    // Every truncated difference is 0 for samples below 0.5: the cut goes to
    // the start of the store.
    EXPECT_EQ(tempo.LastCutPosition(), 0u);
}

TEST(CTempo, CandidateWalkOnSilence) {
    // Silence: P = 88 and the refined lags are the window starts 88 i + 44:
    // 88, 132, 220, ..., 836, 924 (n = 1020 / 88 = 11, so 924 is dropped).
    struct Case {
        unsigned excess, removed;
    };
    for (const Case c : {Case{400, 396}, Case{1000, 836}, Case{131, 88}, Case{89, 88}}) {
        const std::vector<float> in(1320, 0.0f);
        std::vector<float> out(1320, 1.0f);
        CTempo tempo;
        tempo.Init(44100);
        tempo.Process(in.data(), out.data(), 1320 - c.excess);
        EXPECT_EQ(tempo.RemovedSamples(), c.removed) << c.excess;
        EXPECT_EQ(tempo.Fill(), c.excess - c.removed) << c.excess;
    }
}

TEST(CTempo, CountAboveTheHopDeliversTheHopThenSilence) {
    CTempo tempo;
    const unsigned H = tempo.Init(8000);
    std::vector<float> in = enginetest::Noise(H);
    std::vector<float> out(H + 10, 5.0f);
    tempo.Process(in.data(), out.data(), H + 10);
    for (unsigned i = H; i < H + 10; ++i) EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(tempo.Fill(), 0u);
}

// Signals that make the search pick odd lags: noise, silence, a steady tone,
// a voice, loud bursts between silence, sparse impulses.
std::vector<float> Signal(int kind, unsigned count) {
    switch (kind) {
        case 0: return enginetest::Noise(count, 0.9, 5);
        case 1: return std::vector<float>(count, 0.0f);
        case 2: return enginetest::Sine(97.0, 44100.0, count, 0.8);
        case 3: return enginetest::Voice(44100.0, count);
        case 4: {
            std::vector<float> x = enginetest::Noise(count, 800.0, 9);
            for (unsigned i = 0; i < count; ++i) {
                if ((i / 3000) % 2) x[i] = 0.0f;
            }
            return x;
        }
        default: {
            std::vector<float> x(count, 0.0f);
            for (unsigned i = 0; i < count; i += 1777) x[i] = 1.0f;
            return x;
        }
    }
}

TEST(CTempo, EveryCallDeliversCountAndTheStoreStaysBounded) {
    const unsigned blocks = 80;
    for (unsigned count : {660u, 923u, 1306u}) {
        for (int kind = 0; kind < 6; ++kind) {
            CTempo tempo;
            const unsigned H = tempo.Init(44100);
            const std::vector<float> in = Signal(kind, H * blocks);
            std::vector<float> out(count + 1, 0.0f);
            unsigned maxFill = 0;
            for (unsigned b = 0; b < blocks; ++b) {
                out[count] = 12345.0f;
                tempo.Process(&in[b * H], out.data(), count);
                ASSERT_EQ(out[count], 12345.0f);  // exactly count written
                maxFill = std::max(maxFill, tempo.Fill());
            }
            // Delivered count per call; what is left is what went in minus
            // what came out minus what was cut.
            EXPECT_EQ(tempo.Fill() + tempo.RemovedSamples() + count * blocks, H * blocks)
                << "count " << count << " kind " << kind;
            EXPECT_LT(maxFill + H, tempo.StoreCapacity()) << "count " << count << " kind " << kind;
            EXPECT_LT(maxFill, 3 * H) << "count " << count << " kind " << kind;
        }
    }
}

}  // namespace
