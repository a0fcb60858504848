// The timbre processor: frame lengths, the anchor bin, the envelope contour,
// the pure delay at factors near 1, and what a processed frame does.

#include "engine/CTimbrePSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine_signals.h"

namespace {

// Runs whole blocks of `in` through the processor.
std::vector<float> RunBlocks(CTimbrePSP& timbre, const std::vector<float>& in) {
    const unsigned n = timbre.BlockLength();
    std::vector<float> out(in.size());
    for (size_t b = 0; b + n <= in.size(); b += n) timbre.Process(&in[b], &out[b]);
    return out;
}

TEST(CTimbrePSP, BlockLengthPerRate) {
    const struct {
        unsigned rate, n;
    } cases[] = {{8000, 512},  {11025, 512}, {16000, 1024}, {22050, 1024}, {24000, 1024}, {32000, 2048},
                 {44100, 2048}, {48000, 2048}, {88200, 4096}, {96000, 4096}, {192000, 8192}};
    for (const auto& c : cases) {
        CTimbrePSP timbre;
        EXPECT_EQ(timbre.Init(c.rate), c.n) << c.rate;
    }
    for (unsigned rate : {0u, 24u, 200u, 224u, 900000u}) {
        CTimbrePSP timbre;
        EXPECT_EQ(timbre.Init(rate), 0u) << rate;
    }
    CTimbrePSP timbre;
    EXPECT_EQ(timbre.Init(225), 16u);
}

TEST(CTimbrePSP, AnchorBinTables) {
    const unsigned tunes[] = {0, 10, 25, 50, 75, 90, 100};
    const struct {
        unsigned bins;
        unsigned anchors[7];
    } cases[] = {{513, {102, 69, 38, 14, 5, 2, 2}},
                 {1025, {205, 129, 64, 20, 6, 3, 2}},
                 {2049, {409, 240, 108, 28, 7, 3, 2}}};
    for (const auto& c : cases) {
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(CTimbrePSP::AnchorBin(tunes[i], c.bins), c.anchors[i])
                << "bins " << c.bins << " tune " << tunes[i];
        }
    }
    EXPECT_EQ(CTimbrePSP::AnchorBin(200, 1025), 0u);
    EXPECT_EQ(CTimbrePSP::AnchorBin(4000000000u, 1025), 0u);
}

TEST(CTimbrePSP, SmoothEnvelopeOfASinglePeak) {
    std::vector<float> env(64, 0.0f);
    env[20] = 1.0f;
    std::vector<float> scratch(CTimbrePSP::SmoothScratchSize(64));
    CTimbrePSP::SmoothEnvelope(env.data(), 64, scratch.data(), quenlith::kit::SimdLevel::kSse2);
    std::vector<float> expected(64, 0.0f);
    const float side[] = {63, 61, 58, 54, 49, 43, 36, 28, 21, 15, 10, 6, 3, 1};
    expected[20] = 64;
    for (int d = 1; d <= 14; ++d) {
        expected[20 - d] = side[d - 1];
        expected[20 + d] = side[d - 1];
    }
    EXPECT_EQ(env, expected);
}

TEST(CTimbrePSP, SmoothEnvelopeIsTheWeightedSumOfTheRunningMaximum) {
    // envelope[m] = sum over d = -6 ... 8 of (8 - |d - 1|) * M[m + d], M the
    // running maximum over entries m - 8 ... m + 6, padding zeros counted.
    // Signed values, so that interior windows have negative maxima.
    for (unsigned n : {1u, 7u, 15u, 16u, 40u, 1024u}) {
        std::vector<float> env = enginetest::Noise(n, 1.0, n);
        // The running maximum skips NaN and anything not above -100000000.
        if (n >= 40) {
            env[5] = std::numeric_limits<float>::quiet_NaN();
            env[30] = -std::numeric_limits<float>::infinity();
            env[31] = -3e8f;
        }
        std::vector<float> maxima(n);
        for (int m = 0; m < int(n); ++m) {
            float best = -100000000.0f;
            for (int k = m - 8; k <= m + 6; ++k) {
                const float v = k >= 0 && k < int(n) ? env[k] : 0.0f;
                if (v > best) best = v;
            }
            maxima[m] = best;
        }
        std::vector<float> scratch(CTimbrePSP::SmoothScratchSize(n));
        std::vector<float> smooth = env;
        CTimbrePSP::SmoothEnvelope(smooth.data(), n, scratch.data(), quenlith::kit::SimdLevel::kSse2);
        for (int m = 0; m < int(n); ++m) {
            double sum = 0.0, scale = 0.0;
            for (int d = -6; d <= 8; ++d) {
                if (m + d >= 0 && m + d < int(n)) {
                    sum += (8 - std::abs(d - 1)) * double(maxima[m + d]);
                    scale += (8 - std::abs(d - 1)) * std::fabs(double(maxima[m + d]));
                }
            }
            ASSERT_NEAR(smooth[m], sum, 1e-5 * scale + 1e-7) << "n " << n << " entry " << m;
        }
    }
}

// The scratch is the caller's and is reused frame after frame: whatever it
// holds on entry, the result is the same bits.
TEST(CTimbrePSP, SmoothEnvelopeDoesNotDependOnTheScratchContents) {
    for (unsigned n : {1u, 9u, 1024u}) {
        const std::vector<float> env = enginetest::Noise(n, 1.0, 3 * n);
        std::vector<float> clean = env, dirty = env;
        std::vector<float> zeros(CTimbrePSP::SmoothScratchSize(n), 0.0f);
        std::vector<float> garbage(CTimbrePSP::SmoothScratchSize(n), std::numeric_limits<float>::quiet_NaN());
        for (size_t i = 0; i < garbage.size(); i += 3) garbage[i] = 1e30f;
        CTimbrePSP::SmoothEnvelope(clean.data(), n, zeros.data(), quenlith::kit::SimdLevel::kSse2);
        CTimbrePSP::SmoothEnvelope(dirty.data(), n, garbage.data(), quenlith::kit::SimdLevel::kSse2);
        EXPECT_EQ(std::memcmp(clean.data(), dirty.data(), n * sizeof(float)), 0) << n;
    }
}

// The pair gives each envelope the bits SmoothEnvelope gives it alone, at
// either SIMD level and whatever its scratch holds, also where only one of
// the two has NaN, infinities or values beyond the running maximum's start.
TEST(CTimbrePSP, SmoothEnvelopePairEqualsTwoSingleSmoothings) {
    for (unsigned n : {1u, 9u, 40u, 1024u}) {
        SCOPED_TRACE(n);
        std::vector<float> first = enginetest::Noise(n, 1.0, 5 * n), second = enginetest::Noise(n, 300.0, 7 * n);
        if (n >= 40) {
            second[3] = std::numeric_limits<float>::quiet_NaN();
            second[20] = std::numeric_limits<float>::infinity();
            second[21] = -std::numeric_limits<float>::infinity();
            second[35] = -3e8f;
            first[39] = 1e30f;
        }
        std::vector<float> aloneFirst = first, aloneSecond = second;
        std::vector<float> scratch(CTimbrePSP::SmoothScratchSize(n));
        CTimbrePSP::SmoothEnvelope(aloneFirst.data(), n, scratch.data(), quenlith::kit::SimdLevel::kSse2);
        CTimbrePSP::SmoothEnvelope(aloneSecond.data(), n, scratch.data(), quenlith::kit::SimdLevel::kSse2);
        for (const auto level : {quenlith::kit::SimdLevel::kSse2, quenlith::kit::SimdLevel::kAvx2}) {
            if (!quenlith::kit::SimdLevelSupported(level)) continue;
            SCOPED_TRACE(static_cast<int>(level));
            std::vector<float> garbage(CTimbrePSP::SmoothPairScratchSize(n), std::numeric_limits<float>::quiet_NaN());
            for (size_t i = 0; i < garbage.size(); i += 3) garbage[i] = -1e30f;
            std::vector<float> pairFirst = first, pairSecond = second;
            CTimbrePSP::SmoothEnvelopePair(pairFirst.data(), pairSecond.data(), n, garbage.data(), level);
            EXPECT_EQ(std::memcmp(pairFirst.data(), aloneFirst.data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(pairSecond.data(), aloneSecond.data(), n * sizeof(float)), 0);
        }
    }
}

// The gains, four bins at a time where there are four, against their
// definition bin by bin: the same bits, tails included, with gains that are
// clamped, infinite, NaN or negative.
TEST(CTimbrePSP, ApplyGainsGivesEachBinItsDefinedGain) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (unsigned n : {1u, 3u, 4u, 7u, 9u, 1024u}) {
        SCOPED_TRACE(n);
        std::vector<float> target = enginetest::Noise(n, 2.0, 3 * n), envelope = enginetest::Noise(n, 1.0, 11 * n);
        for (unsigned m = 0; m < n; ++m) envelope[m] = std::fabs(envelope[m]);
        const struct { unsigned at; float target, envelope; } odd[] = {
            {0, 5.0f, 0.0f},       // gain above 20: held at 20
            {2, nan, 1.0f},        // NaN gain: kept
            {5, inf, 1.0f},        // infinite gain: held at 20
            {6, -3.0f, 0.5f},      // negative gain: kept
            {8, 1.0f, nan},
        };
        for (const auto& o : odd) {
            if (o.at < n) {
                target[o.at] = o.target;
                envelope[o.at] = o.envelope;
            }
        }
        std::vector<quenlith::kit::Complex32> bins(n + 1), expected(n + 1);
        for (unsigned m = 0; m <= n; ++m) bins[m] = {0.5f + 0.25f * m, -1.0f - 0.125f * m};
        expected = bins;
        for (unsigned m = 0; m < n; ++m) {
            float g = (0.00001f + target[m]) / (0.00001f + envelope[m]);
            if (g > 20.0f) g = 20.0f;
            expected[m].re *= g;
            expected[m].im *= g;
        }
        for (const auto level : {quenlith::kit::SimdLevel::kSse2, quenlith::kit::SimdLevel::kAvx2}) {
            if (!quenlith::kit::SimdLevelSupported(level)) continue;
            SCOPED_TRACE(static_cast<int>(level));
            std::vector<quenlith::kit::Complex32> result = bins;
            CTimbrePSP::ApplyGains(result.data(), target.data(), envelope.data(), n, level);
            // The bin after the last: untouched.
            EXPECT_EQ(std::memcmp(result.data(), expected.data(), (n + 1) * sizeof(bins[0])), 0);
        }
    }
}

TEST(CTimbrePSP, FactorsNearOneAreAPureDelay) {
    for (float u : {1.0f, 0.99f, 0.995f, 1.01f}) {
        CTimbrePSP timbre;
        ASSERT_EQ(timbre.Init(44100), 2048u);
        timbre.SetTimbre(u);
        const std::vector<float> in = enginetest::Voice(44100.0, 2048 * 8);
        const std::vector<float> out = RunBlocks(timbre, in);
        for (unsigned i = 0; i < 1024; ++i) ASSERT_EQ(out[i], 0.0f) << u << " at " << i;
        for (unsigned i = 1024; i < out.size(); ++i) {
            ASSERT_NEAR(out[i], in[i - 1024], 3e-7f * std::fabs(in[i - 1024]) + 1e-12f)
                << u << " at " << i;
        }
    }
}

TEST(CTimbrePSP, FactorsJustOutsideAreProcessed) {
    for (float u : {0.985f, 1.02f}) {
        CTimbrePSP timbre;
        timbre.Init(44100);
        timbre.SetTimbre(u);
        const std::vector<float> in = enginetest::Voice(44100.0, 2048 * 4);
        const std::vector<float> out = RunBlocks(timbre, in);
        double difference = 0.0;
        for (unsigned i = 1024; i < out.size(); ++i) difference += std::fabs(out[i] - in[i - 1024]);
        EXPECT_GT(difference, 1e-3) << u;
    }
}

TEST(CTimbrePSP, ProcessedFramesLoseTheirDc) {
    for (float u : {0.5f, 0.7f, 0.985f, 1.25f, 2.0f}) {
        for (unsigned tune : {0u, 25u, 100u}) {
            CTimbrePSP timbre;
            timbre.Init(44100);
            timbre.SetTimbre(u);
            timbre.SetAdvancedTune(tune);
            const std::vector<float> in(2048 * 4, 0.8f);
            const std::vector<float> out = RunBlocks(timbre, in);
            for (unsigned i = 2048; i < out.size(); ++i) {
                ASSERT_NEAR(out[i], 0.0f, 1e-4f) << "u " << u << " tune " << tune << " at " << i;
            }
        }
    }
}

TEST(CTimbrePSP, BinsUpToTheAnchorKeepTheirValues) {
    // A tone with exactly 10 periods per frame holds one bin, below the
    // anchor (64 at tune 25): every frame passes unchanged.
    for (float u : {0.5f, 0.7f, 1.25f, 2.0f}) {
        CTimbrePSP timbre;
        timbre.Init(44100);
        timbre.SetTimbre(u);
        const std::vector<float> in = enginetest::Sine(10.0 * 44100 / 2048, 44100.0, 2048 * 6, 0.5);
        const std::vector<float> out = RunBlocks(timbre, in);
        for (unsigned i = 2048; i < out.size(); ++i) {
            ASSERT_NEAR(out[i], in[i - 1024], 2e-5f) << "u " << u << " at " << i;
        }
    }
}

TEST(CTimbrePSP, AdvancedTuneMovesTheAnchorWhenSetMidStream) {
    // The tone of BinsUpToTheAnchorKeepTheirValues (bin 10): kept at tune 25,
    // warped from the first block after tune 100 (anchor 2) is set, and kept
    // again once Init has put the tune back to 25.
    const std::vector<float> in = enginetest::Sine(10.0 * 44100 / 2048, 44100.0, 2048 * 8, 0.5);
    CTimbrePSP timbre;
    timbre.Init(44100);
    timbre.SetTimbre(1.25f);
    std::vector<float> out(in.size());
    auto run = [&](unsigned from, unsigned to) {
        for (unsigned b = from; b < to; ++b) timbre.Process(&in[2048 * b], &out[2048 * b]);
    };
    auto worst = [&](unsigned from, unsigned to) {
        double d = 0.0;
        for (unsigned i = from; i < to; ++i) d = std::max(d, static_cast<double>(std::fabs(out[i] - in[i - 1024])));
        return d;
    };
    run(0, 4);
    EXPECT_LT(worst(2048, 2048 * 4), 2e-5);
    timbre.SetAdvancedTune(100);
    run(4, 8);
    EXPECT_GT(worst(2048 * 5, 2048 * 8), 0.05);
    timbre.Init(44100);
    std::fill(out.begin(), out.end(), 0.0f);
    run(0, 4);
    EXPECT_LT(worst(2048, 2048 * 4), 2e-5);
}

TEST(CTimbrePSP, FactorBelowOneRemovesTheTopOfTheSpectrum) {
    // u = 0.5, tune 25: warped entries from 64 + 480 up are 0, so bins above
    // 545 (11.7 kHz) are scaled to almost nothing.
    CTimbrePSP timbre;
    timbre.Init(44100);
    timbre.SetTimbre(0.5f);
    const std::vector<float> in = enginetest::Noise(2048 * 6, 0.5, 11);
    const std::vector<float> out = RunBlocks(timbre, in);
    const float* frameIn = &in[2048 * 3];
    const float* frameOut = &out[2048 * 3 + 1024];
    const double before = enginetest::BandEnergy(frameIn, 2048, 620, 1024);
    const double after = enginetest::BandEnergy(frameOut, 2048, 620, 1024);
    EXPECT_LT(after, 1e-4 * before);
}

TEST(CTimbrePSP, TimbreMovesTheFormantsUpOrDown) {
    // The spectral centroid of a voice rises for u > 1 and falls for u < 1.
    // Advanced Tune 100 warps everything above bin 2, formants included.
    const std::vector<float> in = enginetest::Voice(44100.0, 2048 * 10);
    auto centroid = [](const float* x) {
        double weighted = 0.0, total = 0.0;
        for (unsigned k = 1; k < 400; k += 3) {
            const double e = enginetest::BandEnergy(x, 2048, k, k + 3);
            weighted += e * (k + 1);
            total += e;
        }
        return weighted / total;
    };
    double reference = 0.0;
    for (float u : {1.0f, 0.8f, 1.25f}) {
        CTimbrePSP timbre;
        timbre.Init(44100);
        timbre.SetTimbre(u);
        timbre.SetAdvancedTune(100);
        const std::vector<float> out = RunBlocks(timbre, in);
        double c = 0.0;
        for (unsigned f = 3; f < 7; ++f) c += centroid(&out[2048 * f]);
        if (u == 1.0f) reference = c;
        if (u < 1.0f) {
            EXPECT_LT(c, 0.93 * reference);
        } else if (u > 1.0f) {
            EXPECT_GT(c, 1.07 * reference);
        }
    }
}

TEST(CTimbrePSP, InitResetsTheAdvancedTuneButKeepsTheFactor) {
    CTimbrePSP timbre;
    timbre.SetTimbre(1.5f);
    timbre.SetAdvancedTune(80);
    timbre.Init(48000);
    EXPECT_EQ(timbre.AdvancedTune(), 25u);
    EXPECT_EQ(timbre.Timbre(), 1.5f);
    EXPECT_EQ(timbre.GetDefaultAdvancedTune(), 25);
}

}  // namespace
