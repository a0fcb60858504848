// The channel engine: lengths, latencies and delays, the output stream
// across call sizes and in place, pitch and delay at the signal level, and
// the rates and call orders the engine has to survive.

#include "engine/CTsfMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine_harness.h"
#include "engine_signals.h"
#include "engine/dsp_helpers.h"

namespace {

using quenlith::test::Engine;

TEST(CTsfMgr, LengthsAndLatencyAt44100) {
    const struct {
        float pitch;
        bool vocoder;
        unsigned n, stretched;
        int latency;
    } cases[] = {
        {1.0f, false, 1320, 1320, 5496}, {0.7f, false, 1320, 923, 5496},
        {0.5f, false, 1320, 660, 5496},  {2.0f, true, 256, 512, 5273},
        {1.5f, true, 340, 512, 2048 + 2969 + 340}, {1.001f, true, 508, 512, 2048 + 2969 + 508},
    };
    for (const auto& c : cases) {
        Engine e(c.pitch, 44100);
        EXPECT_EQ(e.mgr.IsVocoderPath(), c.vocoder) << c.pitch;
        EXPECT_EQ(e.mgr.BlockLength(), c.n) << c.pitch;
        EXPECT_EQ(e.mgr.StretchedLength(), c.stretched) << c.pitch;
        EXPECT_EQ(e.mgr.TimbreBlockLength(), 2048u) << c.pitch;
        EXPECT_EQ(e.mgr.GetLatency(), c.latency) << c.pitch;
    }
}

// Every sample rate a stream may have, the lowest and the highest included.
const unsigned kStreamRates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000};

TEST(CTsfMgr, DelayIsWhereImpulsesComeOutWithPitchAndTimbreOff) {
    // Impulses at different places in the blocks of both stages, the very
    // first sample included; everything else must stay exactly 0.
    const unsigned at[] = {0, 777, 2001};
    for (unsigned rate : kStreamRates) {
        Engine e(1.0f, rate);
        const unsigned delay = e.mgr.GetDelay();
        std::vector<float> in(delay + 3000, 0.0f);
        for (unsigned k : at) in[k] = 0.75f;
        const std::vector<float> out = e.Run(in, 1000);
        for (unsigned i = 0; i < out.size(); ++i) {
            const bool impulse = i >= delay && in[i - delay] != 0.0f;
            if (impulse) {
                ASSERT_NEAR(out[i], 0.75f, 1e-6f) << rate << " at " << i;
            } else {
                ASSERT_EQ(out[i], 0.0f) << rate << " at " << i << " (delay " << delay << ")";
            }
        }
    }
}

// Bursts of a 130 Hz tone, far enough apart that each one's output can be
// told from the next; their centres lie past one delay, so that none falls
// into the engine's silent start. Each burst's delay is the shift of its
// energy centroid. With a Gaussian envelope 30 ms wide the tone's own
// ripple in the energy cancels to far below a sample.
struct BurstRun {
    std::vector<double> delays;
    double mean = 0.0;
};

BurstRun MeasureBursts(Engine& e, unsigned rate, unsigned bursts, int partials) {
    const unsigned delay = e.mgr.GetDelay();
    const unsigned spacing = static_cast<unsigned>(0.4 * rate);
    std::vector<double> centres;
    for (unsigned k = 0; k < bursts; ++k) centres.push_back(delay + spacing * (k + 0.5));
    const std::vector<float> in =
        enginetest::ToneBursts(rate, 2 * delay + bursts * spacing, centres, 0.03, 130.0, partials);
    const std::vector<float> out = e.Run(in, 4096);
    BurstRun run;
    run.delays = enginetest::BurstDelays(in, out, centres, spacing / 2, delay);
    for (double d : run.delays) run.mean += d / bursts;
    return run;
}

TEST(CTsfMgr, DelayIsTheBurstDelayWhereThePitchStageKeepsTimeRigid) {
    // Pitch off, and pitch 2.0, where the vocoder doubles every phase and so
    // keeps the bins of a partial coherent; with the timbre stage reshaping
    // or not. A sine burst then comes out delayed by the engine's delay
    // within a fraction of a sample. (Bursts of many partials move by a few
    // samples more or less, from the processing's different handling of
    // each partial.)
    const struct {
        float pitch, timbre;
    } cases[] = {{1.0f, 1.5f}, {2.0f, 1.0f}, {2.0f, 1.5f}};
    for (unsigned rate : kStreamRates) {
        for (const auto& c : cases) {
            Engine e(c.pitch, rate, c.timbre);
            const BurstRun run = MeasureBursts(e, rate, 6, 1);
            EXPECT_NEAR(run.mean, e.mgr.GetDelay(), 1.0) << rate << " Hz, pitch " << c.pitch << ", timbre " << c.timbre;
        }
    }
}

TEST(CTsfMgr, DelayIsTheMeanBurstDelayAtPitch50PercentEitherWay) {
    // Between these the delay is not rigid. On the splice path every block
    // is resampled from p N samples and a period is cut from it, so the
    // delay runs through a saw tooth of N (1 - p) samples, plus the part of
    // a period the cuts leave over. At a ratio like 1.5 the vocoder's bins
    // lose their phase coherence, which moves a partial's energy within
    // the transform (a lone sine by up to half a transform; the partials of
    // a harmonic tone move different ways). The mean delay of bursts of a
    // harmonic tone stays within those spreads of GetDelay.
    const double period = 1.0 / 130.0;  // of the bursts' tone, in seconds
    for (unsigned rate : kStreamRates) {
        for (int slider : {-50, 50}) {
            const float pitch = static_cast<float>(ParameterToFactor(slider));
            Engine e(pitch, rate, 1.5f);
            const BurstRun run = MeasureBursts(e, rate, 8, 8);
            const double spread = e.mgr.IsVocoderPath()
                                      ? e.mgr.TempoPSP().TransformSize() / 4.0
                                      : e.mgr.BlockLength() * (1.0 - pitch) / 2.0 + period * rate / 2.0;
            EXPECT_NEAR(run.mean, e.mgr.GetDelay(), spread) << rate << " Hz, pitch " << pitch;
        }
    }
}

// The precise mode keeping formants, on bursts of a harmonic tone in
// digital silence (where a frame's spectrum is empty beside the partials):
// every burst within 2 ms of the delay.
TEST(CTsfMgr, PreciseBurstsInSilenceKeepTheirTiming) {
    for (float pitch : {1.5f, 0.75f}) {
        Engine e(pitch, 44100, 1.0f);
        e.mgr.SetTimbreMode(CTsfMgr::TimbreMode::kPrecise);
        e.mgr.SetKeepFormants(true);
        const BurstRun run = MeasureBursts(e, 44100, 13, 8);
        for (size_t k = 0; k < run.delays.size(); ++k)
            EXPECT_NEAR(run.delays[k], e.mgr.GetDelay(), 0.002 * 44100) << "pitch " << pitch << ", burst " << k;
    }
}

TEST(CTsfMgr, MaxDelayIsTheLargestDelayOfAnyPitchSetting) {
    for (unsigned rate : kStreamRates) {
        const unsigned most = CTsfMgr::MaxDelay(rate);
        unsigned largest = 0;
        for (int slider = -100; slider <= 100; ++slider) {
            Engine e(static_cast<float>(ParameterToFactor(slider)), rate);
            EXPECT_LE(e.mgr.GetDelay(), most) << rate << " Hz, slider " << slider;
            largest = std::max(largest, e.mgr.GetDelay());
        }
        EXPECT_EQ(largest, most) << rate;
    }
    for (unsigned rate : {0u, 24u, 224u}) EXPECT_EQ(CTsfMgr::MaxDelay(rate), 0u) << rate;
}

TEST(CTsfMgr, SetSampleRateReturnsTheBlockLength) {
    CTsfMgr mgr;
    ITsfPreservedD* api = nullptr;
    mgr.GetInterface(&api);
    api->SetPitch(0.8f);
    EXPECT_EQ(api->SetSampleRate(48000), 1440);
    api->SetPitch(1.5f);
    EXPECT_EQ(api->SetSampleRate(48000), 340);
    EXPECT_EQ(api->GetDefaultAdvancedTune(), 25);
}

TEST(CTsfMgr, UnitPitchAndTimbreIsAPureDelayOf5496) {
    Engine e(1.0f, 44100);
    const std::vector<float> in = enginetest::Voice(44100.0, 44100);
    const std::vector<float> out = e.Run(in, 777);
    for (unsigned i = 0; i < 5496; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    for (unsigned i = 5496; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], in[i - 5496], 3e-7f * std::fabs(in[i - 5496]) + 1e-12f) << i;
    }
}

TEST(CTsfMgr, FirstTimbreBlockIsSilentWhateverTheInput) {
    for (float pitch : {0.5f, 1.0f, 2.0f}) {
        Engine e(pitch, 44100, 1.25f);
        const std::vector<float> in(4096, 0.9f);
        const std::vector<float> out = e.Run(in, 4096);
        for (unsigned i = 0; i < 2048; ++i) ASSERT_EQ(out[i], 0.0f) << pitch << " at " << i;
    }
}

TEST(CTsfMgr, PitchMovesASineByTheQuantisedRatio) {
    const struct {
        float pitch;
        double ratio;
    } cases[] = {{1.5f, 512.0 / 340.0}, {0.7f, 923.0 / 1320.0}, {2.0f, 2.0}, {0.5f, 0.5}};
    const std::vector<float> in = enginetest::Sine(441.0, 44100.0, 44100 * 2, 0.4);
    for (const auto& c : cases) {
        Engine e(c.pitch, 44100);
        const std::vector<float> out = e.Run(in, 4410);
        const unsigned start = static_cast<unsigned>(e.mgr.GetLatency()) + 4096;
        const double f = enginetest::ZeroCrossingFrequency(&out[start], out.size() - start, 44100.0);
        EXPECT_NEAR(f / (441.0 * c.ratio), 1.0, 2e-4) << c.pitch << ": " << f << " Hz";
    }
}

// Retuning in place: only within a path, never from or to the plain delay
// of factor 1, and never unconfigured.
TEST(CTsfMgr, RetunesOnlyWithinItsPath) {
    const struct {
        float from, to;
        bool can;
    } cases[] = {{1.5f, 1.51f, true}, {1.5f, 2.0f, true}, {0.7f, 0.5f, true}, {0.7f, 0.99f, true},
                 {1.5f, 0.7f, false}, {0.7f, 1.5f, false}, {1.5f, 1.0f, false}, {1.0f, 1.01f, false},
                 {1.0f, 0.99f, false}, {0.7f, 0.0f, false}};
    for (const auto& c : cases) {
        Engine e(c.from, 44100);
        EXPECT_EQ(e.mgr.CanRetune(c.to), c.can) << c.from << " to " << c.to;
        EXPECT_EQ(e.mgr.Retune(c.to), c.can) << c.from << " to " << c.to;
        EXPECT_EQ(e.mgr.PitchFactor(), c.can ? c.to : c.from);
    }
    CTsfMgr unconfigured;
    EXPECT_FALSE(unconfigured.CanRetune(1.5f));
}

// A sine through an engine retuned mid-stream comes out at the new factor's
// quantised ratio, as from an engine built for it, and the delay the engine
// reports is the new factor's.
TEST(CTsfMgr, RetuneMovesASineToTheNewRatio) {
    const struct {
        float from, to;
    } cases[] = {{1.5f, 1.6f}, {1.6f, 1.5f}, {1.01f, 2.0f}, {0.7f, 0.55f}, {0.55f, 0.99f}};
    const std::vector<float> in = enginetest::Sine(441.0, 44100.0, 44100 * 3, 0.4);
    for (const auto& c : cases) {
        Engine reference(c.to, 44100);
        const double ratio = reference.mgr.EffectivePitch();
        Engine e(c.from, 44100);
        std::vector<float> out(in.size());
        e.api->Process(in.data(), out.data(), 44100);
        ASSERT_TRUE(e.mgr.Retune(c.to));
        e.api->Process(in.data() + 44100, out.data() + 44100, static_cast<unsigned>(in.size()) - 44100);
        EXPECT_EQ(e.mgr.GetDelay(), reference.mgr.GetDelay()) << c.from << " to " << c.to;
        EXPECT_EQ(e.mgr.GetDelay(), CTsfMgr::DelayFor(44100, c.to));
        const unsigned start = 44100 + e.mgr.GetDelay() + 4096;
        const double f = enginetest::ZeroCrossingFrequency(&out[start], static_cast<unsigned>(out.size()) - start, 44100.0);
        EXPECT_NEAR(f / (441.0 * ratio), 1.0, 2e-4) << c.from << " to " << c.to << ": " << f << " Hz";
    }
}

TEST(CTsfMgr, CallSizesDoNotChangeTheStream) {
    for (float pitch : {0.7f, 1.0f, 1.5f}) {
        for (float timbre : {1.0f, 1.25f}) {
            const std::vector<float> in = enginetest::Voice(44100.0, 30000);
            Engine whole(pitch, 44100, timbre);
            const std::vector<float> reference = whole.Run(in, 30000);
            const unsigned n = whole.mgr.BlockLength();
            const unsigned m = whole.mgr.TimbreBlockLength();
            for (unsigned chunk : {1u, n, n + m + 1, 1000u}) {
                Engine e(pitch, 44100, timbre);
                ASSERT_EQ(e.Run(in, chunk), reference) << pitch << "/" << timbre << " chunk " << chunk;
            }
        }
    }
}

TEST(CTsfMgr, InPlaceEqualsOutOfPlace) {
    for (float pitch : {0.5f, 1.0f, 2.0f}) {
        const std::vector<float> in = enginetest::Voice(44100.0, 20000);
        Engine separate(pitch, 44100, 0.8f);
        const std::vector<float> reference = separate.Run(in, 500);
        Engine inPlace(pitch, 44100, 0.8f);
        std::vector<float> buffer = in;
        for (size_t i = 0; i < buffer.size(); i += 500) inPlace.api->Process(&buffer[i], &buffer[i], 500);
        EXPECT_EQ(buffer, reference) << pitch;
    }
}

TEST(CTsfMgr, CountZeroDoesNothing) {
    const std::vector<float> in = enginetest::Voice(44100.0, 12000);
    Engine reference(0.7f, 44100, 1.25f);
    const std::vector<float> expected = reference.Run(in, 600);
    Engine e(0.7f, 44100, 1.25f);
    std::vector<float> out(in.size());
    float untouched = 3.0f;
    for (size_t i = 0; i < in.size(); i += 600) {
        EXPECT_EQ(e.api->Process(&in[i], &untouched, 0), 0);
        EXPECT_EQ(e.api->Process(&in[i], &out[i], 600), 1);
    }
    EXPECT_EQ(untouched, 3.0f);
    EXPECT_EQ(out, expected);
}

TEST(CTsfMgr, AdvancedTuneBeforeSetSampleRateIsReset) {
    CTsfMgr mgr;
    ITsfPreservedD* api = nullptr;
    mgr.GetInterface(&api);
    api->SetAdvancedTune(90);
    api->SetTimbre(1.5f);
    api->SetSampleRate(44100);
    EXPECT_EQ(mgr.Timbre().AdvancedTune(), 25u);
    EXPECT_EQ(mgr.Timbre().Timbre(), 1.5f);  // the factor survives
    api->SetAdvancedTune(90);
    EXPECT_EQ(mgr.Timbre().AdvancedTune(), 90u);
}

TEST(CTsfMgr, SetPitchAfterSetSampleRateKeepsThePathUntilTheNext) {
    // Across 1.0 either way: the configured processor keeps running with the
    // lengths it was set up for.
    const struct {
        float first, second;
    } cases[] = {{0.7f, 2.0f}, {2.0f, 0.5f}, {0.5f, 0.9f}};
    const std::vector<float> in = enginetest::Voice(44100.0, 20000);
    for (const auto& c : cases) {
        Engine reference(c.first, 44100, 1.25f);
        const std::vector<float> expected = reference.Run(in, 1024);
        Engine e(c.first, 44100, 1.25f);
        e.api->SetPitch(c.second);
        EXPECT_EQ(e.mgr.PitchFactor(), c.second);
        EXPECT_EQ(e.Run(in, 1024), expected) << c.first << " -> " << c.second;
        EXPECT_EQ(e.mgr.GetLatency(), reference.mgr.GetLatency());
        // The next SetSampleRate adopts the new factor.
        e.api->SetSampleRate(44100);
        Engine fresh(c.second, 44100, 1.25f);
        EXPECT_EQ(e.mgr.IsVocoderPath(), fresh.mgr.IsVocoderPath());
        EXPECT_EQ(e.mgr.BlockLength(), fresh.mgr.BlockLength());
    }
}

TEST(CTsfMgr, ReconfiguringClearsAllHistory) {
    const std::vector<float> in = enginetest::Voice(44100.0, 20000);
    for (float pitch : {0.7f, 1.5f}) {
        Engine fresh(pitch, 48000, 1.25f, 40);
        const std::vector<float> expected = fresh.Run(in, 1000);
        Engine e(pitch, 44100, 0.8f);
        e.Run(enginetest::Noise(15000), 999);
        e.api->SetSampleRate(48000);
        e.api->SetTimbre(1.25f);
        e.api->SetAdvancedTune(40);
        EXPECT_EQ(e.Run(in, 1000), expected) << pitch;
    }
}

TEST(CTsfMgr, RatesWithoutLengthsGiveSilence) {
    const struct {
        unsigned rate;
        float pitch;
    } cases[] = {{0, 1.0f},   {0, 2.0f},   {1, 0.5f},   {24, 1.0f},      {100, 1.5f},
                 {224, 2.0f}, {499, 0.7f}, {300000, 1.0f}, {4000000000u, 1.5f}};
    for (const auto& c : cases) {
        CTsfMgr mgr;
        ITsfPreservedD* api = nullptr;
        mgr.GetInterface(&api);
        api->SetPitch(c.pitch);
        EXPECT_EQ(api->SetSampleRate(c.rate), 0) << c.rate;
        api->SetTimbre(1.25f);
        api->SetAdvancedTune(25);
        EXPECT_FALSE(mgr.IsConfigured());
        EXPECT_EQ(mgr.GetLatency(), 0);
        EXPECT_EQ(mgr.GetDelay(), 0u);
        std::vector<float> buffer = enginetest::Noise(5000);
        EXPECT_EQ(api->Process(buffer.data(), buffer.data(), 5000), 1);
        for (float v : buffer) ASSERT_EQ(v, 0.0f) << c.rate;
    }
}

TEST(CTsfMgr, ProcessBeforeSetSampleRateIsSilent) {
    CTsfMgr mgr;
    ITsfPreservedD* api = nullptr;
    mgr.GetInterface(&api);
    std::vector<float> buffer(100, 1.0f);
    EXPECT_EQ(api->Process(buffer.data(), buffer.data(), 100), 1);
    for (float v : buffer) ASSERT_EQ(v, 0.0f);
}

TEST(CTsfMgr, LowAndHighRatesThatHaveLengthsRun) {
    const struct {
        unsigned rate;
        float pitch;
    } cases[] = {{500, 0.5f}, {500, 1.0f}, {225, 2.0f}, {8000, 0.7f}, {8000, 1.5f}, {11025, 2.0f},
                 {96000, 0.5f}, {192000, 0.7f}, {192000, 2.0f}, {300000, 1.5f}};
    for (const auto& c : cases) {
        Engine e(c.pitch, c.rate, 1.25f);
        ASSERT_TRUE(e.mgr.IsConfigured()) << c.rate << " " << c.pitch;
        const unsigned count = std::max(20000u, 6u * static_cast<unsigned>(e.mgr.GetLatency()));
        const std::vector<float> out = e.Run(enginetest::Sine(c.rate / 50.0, c.rate, count), 4000);
        double energy = 0.0;
        for (unsigned i = count / 2; i < count; ++i) energy += double(out[i]) * out[i];
        EXPECT_GT(energy, 1e-3) << c.rate << " " << c.pitch;
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << c.rate << " " << c.pitch;
    }
}

}  // namespace

namespace {

TEST(CTsfMgr, FactorsOutsideTheSliderRangeStaySafe) {
    // The stream driver passes 0.5 ... 2.0; the interface accepts any float.
    // Out of range the engine keeps its lengths usable and stays finite for
    // finite factors.
    const float pitches[] = {0.0f, -1.0f, 1e-6f, 0.25f, 4.0f, 1e30f, NAN};
    const float timbres[] = {-2.0f, 0.01f, 100.0f, NAN};
    const std::vector<float> in = enginetest::Voice(22050.0, 6000);
    for (float pitch : pitches) {
        for (float timbre : timbres) {
            Engine e(pitch, 22050, timbre, 4000000000u);
            ASSERT_TRUE(e.mgr.IsConfigured()) << pitch;
            const std::vector<float> out = e.Run(in, 3000);
            if (std::isfinite(pitch) && std::isfinite(timbre) && pitch > 0.0f && timbre > 0.0f) {
                for (float v : out) ASSERT_TRUE(std::isfinite(v)) << pitch << " / " << timbre;
            }
        }
    }
}

}  // namespace
