// The phase-vocoder stretcher: sizes and quantised ratios, the phase helpers,
// and its output level.

#include "engine/CTempoPSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine_signals.h"

namespace {

using quenlith::kit::Complex32;
constexpr float kPi = 3.14159265358979f;

using quenlith::kit::SimdLevel;

// The kernel levels this processor can run; each must give the same bits.
std::vector<SimdLevel> Levels() {
    std::vector<SimdLevel> levels = {SimdLevel::kSse2};
    if (quenlith::kit::SimdLevelSupported(SimdLevel::kAvx2)) levels.push_back(SimdLevel::kAvx2);
    return levels;
}

int CeilLog2Of(unsigned size) {
    int order = 0;
    while ((1u << order) < size) ++order;
    return order;
}

TEST(CTempoPSP, TransformSizePerRate) {
    const struct {
        unsigned rate, size;
    } cases[] = {{8000, 512}, {11025, 512}, {11026, 1024}, {22051, 1024}, {22052, 2048}, {44100, 2048},
                 {96000, 2048}};
    for (const auto& c : cases) {
        CTempoPSP psp;
        psp.SetStretchRatio(2.0f);
        psp.Init(c.rate);
        EXPECT_EQ(psp.TransformSize(), c.size) << c.rate;
        EXPECT_EQ(psp.SynthesisHop(), c.size / 4) << c.rate;
        EXPECT_EQ(psp.Order(), CeilLog2Of(c.size)) << c.rate;
    }
}

TEST(CTempoPSP, AnalysisHopQuantisesTheRatio) {
    const struct {
        float ratio;
        unsigned hop;
    } cases[] = {{2.0f, 256}, {1.5f, 340}, {1.1f, 464}, {1.01f, 504}, {1.001f, 508}, {1.25f, 408}};
    for (const auto& c : cases) {
        CTempoPSP psp;
        psp.SetStretchRatio(c.ratio);
        EXPECT_EQ(psp.Init(44100), c.hop) << c.ratio;
        EXPECT_EQ(psp.AnalysisHop(), c.hop);
        EXPECT_EQ(psp.StretchRatio(), 512.0f / static_cast<float>(c.hop)) << c.ratio;
    }
    CTempoPSP psp;
    psp.SetStretchRatio(2.0f);
    psp.Init(44100);
    EXPECT_EQ(psp.StretchRatio(), 2.0f);
}

TEST(CTempoPSP, ArcsineTable) {
    const float* T = CTempoPSP::ArcsineTable();
    EXPECT_EQ(T[0], 0.0f);
    EXPECT_EQ(T[1024], static_cast<float>(std::asin(1.0)));
    EXPECT_EQ(T[512], static_cast<float>(std::asin(0.5)));
    EXPECT_EQ(CTempoPSP::ArcsineTable(), T);  // one table
}

TEST(CTempoPSP, ComputePhasesQuadrants) {
    const struct {
        float re, im, phase;
    } cases[] = {
        {1.0f, 0.0f, 0.0f},           {0.0f, 1.0f, kPi / 2},  {-1.0f, 0.0f, -kPi},
        {0.0f, -1.0f, -kPi / 2},      {0.0f, 0.0f, 0.0f},     {1.0f, 1.0f, kPi / 4},
        {-1.0f, 1.0f, 3 * kPi / 4},   {-1.0f, -1.0f, -3 * kPi / 4}, {1.0f, -1.0f, -kPi / 4},
        {3.0f, 4.0f, std::atan2(4.0f, 3.0f)}, {-0.2f, 0.7f, std::atan2(0.7f, -0.2f)},
    };
    for (const auto& c : cases) {
        const Complex32 bin{c.re, c.im};
        const float mag = std::sqrt(c.re * c.re + c.im * c.im);
        float phase = 99.0f;
        CTempoPSP::ComputePhases(&bin, &phase, &mag, 1, quenlith::kit::SimdLevel::kSse2);
        // The table's linear interpolation is coarsest near t = 1.
        EXPECT_NEAR(phase, c.phase, 2e-5f) << c.re << ", " << c.im;
    }
    // t = 1 reads T[1024] with weight 1: exactly pi/2.
    const Complex32 up{1e-20f, 2.0f};
    const float mag = 2.0f;
    float phase = 0.0f;
    CTempoPSP::ComputePhases(&up, &phase, &mag, 1, quenlith::kit::SimdLevel::kSse2);
    EXPECT_EQ(phase, CTempoPSP::ArcsineTable()[1024]);
}

TEST(CTempoPSP, WrapPhases) {
    const struct {
        float in, out;
    } cases[] = {{3 * kPi / 2, -kPi / 2}, {-3 * kPi / 2, kPi / 2}, {7.0f, 7.0f - 2 * kPi},
                 {0.5f, 0.5f},            {-3.0f, -3.0f},          {20.0f, 20.0f - 6 * kPi},
                 {kPi, -kPi}};
    for (const auto& c : cases) {
        float v = c.in;
        CTempoPSP::WrapPhases(&v, 1);
        EXPECT_NEAR(v, c.out, 4e-6f) << c.in;
        EXPECT_LE(std::fabs(v), 3.1416f);
    }
}

TEST(CTempoPSP, ComputePhasesFollowsTheTableRuleForEveryBin) {
    // The rule written out plainly, against many bins: random ones, the
    // axes in both directions (also -0.0), zero magnitudes, |Im| = mag.
    const double pi = 3.14159265358979323846;
    const float* T = CTempoPSP::ArcsineTable();
    auto reference = [&](float re, float im, float mag) {
        if (mag == 0.0f) return 0.0f;
        float t = std::fabs(im / mag);
        if (t > 1.0f) t = 1.0f;
        unsigned j = static_cast<unsigned>(1024.0f * t);
        if (j > 1023) j = 1023;
        const float f = 1024.0f * t - static_cast<float>(j);
        const float a = T[j] * (1.0f - f) + T[j + 1] * f;
        if (re > 0.0f) return im >= 0.0f ? a : -a;
        return im > 0.0f ? static_cast<float>(pi - a) : static_cast<float>(a - pi);
    };
    std::vector<Complex32> bins;
    const std::vector<float> noise = enginetest::Noise(20002, 2.0, 23);
    for (size_t i = 0; i + 1 < noise.size(); i += 2) bins.push_back({noise[i], noise[i + 1]});
    for (float a : {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, -3.5f}) {
        for (float b : {0.0f, -0.0f, 1.0f, -1.0f, 1e-30f, 2.5f}) bins.push_back({a, b});
    }
    std::vector<float> mags(bins.size());
    for (size_t i = 0; i < bins.size(); ++i) mags[i] = std::sqrt(bins[i].re * bins[i].re + bins[i].im * bins[i].im);
    mags[7] = std::fabs(bins[7].im);  // t exactly 1
    mags[9] = 0.0f;
    for (const SimdLevel level : Levels()) {
        SCOPED_TRACE(static_cast<int>(level));
        std::vector<float> phases(bins.size());
        CTempoPSP::ComputePhases(bins.data(), phases.data(), mags.data(), static_cast<unsigned>(bins.size()),
                                 level);
        for (size_t i = 0; i < bins.size(); ++i) {
            const float expected = reference(bins[i].re, bins[i].im, mags[i]);
            ASSERT_EQ(std::memcmp(&phases[i], &expected, sizeof(float)), 0)
                << i << ": (" << bins[i].re << ", " << bins[i].im << ") gives " << phases[i]
                << ", expected " << expected;
        }
    }
}

TEST(CTempoPSP, WrapPhasesMatchesTheLibraryRemainderBitForBit) {
    // The reference: the C library's fmod with 2 pi as a float.
    const double pi = 3.14159265358979323846;
    const float twoPi = static_cast<float>(2.0 * pi);
    auto reference = [&](float x) {
        float t = static_cast<float>(x + pi);
        t = std::fmod(t, twoPi);
        t = static_cast<float>(t + pi);
        if (t > pi) t = static_cast<float>(t - 2.0 * pi);
        return t;
    };
    std::vector<float> values = enginetest::Noise(200000, 3000.0, 17);
    for (int n = -300; n <= 300; ++n) {
        const float multiple = static_cast<float>(n) * twoPi;
        for (float v : {multiple, std::nextafter(multiple, 1e9f), std::nextafter(multiple, -1e9f),
                        static_cast<float>(multiple - pi), static_cast<float>(n * 2.0 * pi - pi)}) {
            values.push_back(v);
        }
    }
    for (float v : {0.0f, -0.0f, 1e-30f, 3.1415925f, 3.1415927f, -3.1415927f, 1e8f, -1e8f, 3e9f}) {
        values.push_back(v);
    }
    // The one value whose sum with pi the AVX2 wrap puts right, the value
    // whose sum lies as close to a midpoint from the other side, their
    // negatives and neighbours; and -pi's float, whose neighbours have the
    // sums with pi nearest 0, the smallest values the wrap's last step sees.
    for (float v : {0x1.bbbd2ep-23f, -0x1.bbbd2ep-23f, 0x1.110b44p-25f, -0x1.110b44p-25f, -0x1.921fb6p+1f}) {
        float below = v, above = v;
        values.push_back(v);
        for (int i = 0; i < 2; ++i) {
            below = std::nextafter(below, -1.0f);
            above = std::nextafter(above, 1.0f);
            values.push_back(below);
            values.push_back(above);
        }
    }
    std::vector<float> wrapped = values;
    CTempoPSP::WrapPhases(wrapped.data(), static_cast<unsigned>(wrapped.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        const float expected = reference(values[i]);
        ASSERT_EQ(std::memcmp(&wrapped[i], &expected, sizeof(float)), 0)
            << values[i] << " gives " << wrapped[i] << ", expected " << expected;
    }
    // The wide levels wrap inside AdvancePhases: from a previous phase and
    // an expected advance of 0 and a ratio of 1, the first wrap takes the
    // value itself and the second the wrapped value.
    const unsigned count = static_cast<unsigned>(values.size());
    const std::vector<float> zeros(count, 0.0f);
    for (const SimdLevel level : Levels()) {
        SCOPED_TRACE(static_cast<int>(level));
        std::vector<float> previous(count, 0.0f), synthesis(count, 0.0f);
        CTempoPSP::AdvancePhases(values.data(), previous.data(), zeros.data(), 1.0f, synthesis.data(), count, level);
        for (size_t i = 0; i < values.size(); ++i) {
            const float expected = reference(0.0f + (reference(values[i]) + 0.0f) * 1.0f);
            ASSERT_EQ(std::memcmp(&synthesis[i], &expected, sizeof(float)), 0)
                << values[i] << " gives " << synthesis[i] << ", expected " << expected;
        }
    }
}

// The fused pass gives exactly what the steps give one after another: the
// subtractions, the wrap, the scaling and the second wrap, for every bin
// count (vector body and tail) and for values the vector wrap hands on.
TEST(CTempoPSP, AdvancePhasesEqualsTheStepsBitForBit) {
    for (unsigned count : {1u, 3u, 4u, 7u, 8u, 15u, 17u, 257u, 1025u}) {
        SCOPED_TRACE(count);
        std::vector<float> phase = enginetest::Noise(count, 3.1, 3);
        std::vector<float> previous = enginetest::Noise(count, 3.1, 5);
        std::vector<float> synthesis = enginetest::Noise(count, 3.1, 7);
        std::vector<float> expected(count);
        for (unsigned k = 0; k < count; ++k) {
            expected[k] = static_cast<float>(256.0 * 2.0 * 3.14159265358979323846 * k / 2048);
        }
        if (count > 4) {
            phase[2] = std::numeric_limits<float>::quiet_NaN();
            previous[3] = -2e9f;
            synthesis[4] = 5e9f;
        }
        const float ratio = 512.0f / 340.0f;

        std::vector<float> d = phase, refPrevious = previous, refSynthesis = synthesis;
        for (unsigned k = 0; k < count; ++k) d[k] -= previous[k];
        for (unsigned k = 0; k < count; ++k) d[k] -= expected[k];
        CTempoPSP::WrapPhases(d.data(), count);
        for (unsigned k = 0; k < count; ++k) d[k] += expected[k];
        refPrevious = phase;
        for (unsigned k = 0; k < count; ++k) d[k] *= ratio;
        for (unsigned k = 0; k < count; ++k) refSynthesis[k] += d[k];
        CTempoPSP::WrapPhases(refSynthesis.data(), count);

        for (const SimdLevel level : Levels()) {
            SCOPED_TRACE(static_cast<int>(level));
            std::vector<float> prev = previous, synth = synthesis;
            CTempoPSP::AdvancePhases(phase.data(), prev.data(), expected.data(), ratio, synth.data(), count,
                                     level);
            EXPECT_EQ(std::memcmp(prev.data(), refPrevious.data(), count * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(synth.data(), refSynthesis.data(), count * sizeof(float)), 0);
        }
    }
}

TEST(CTempoPSP, SilenceStaysSilent) {
    CTempoPSP psp;
    psp.SetStretchRatio(1.5f);
    const unsigned ha = psp.Init(44100);
    const std::vector<float> in(ha, 0.0f);
    std::vector<float> out(psp.SynthesisHop(), 1.0f);
    for (int step = 0; step < 20; ++step) {
        psp.Process(in.data(), out.data());
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
}

TEST(CTempoPSP, SteadyBinCentreSineKeepsItsFrequency) {
    // Level 1.125 where the ratio keeps the neighbouring bins of one partial
    // in their analysed phase relation (2.0, and near 1). Elsewhere the
    // synthesis phases, started from the first frame's phases times the
    // ratio, hold another relation and the level differs; the frequency
    // holds at every ratio.
    const struct {
        float ratio;
        bool checkLevel;
    } cases[] = {{2.0f, true}, {1.001f, true}, {1.5f, false}, {1.25f, false}};
    for (const auto& c : cases) {
        CTempoPSP psp;
        psp.SetStretchRatio(c.ratio);
        const unsigned ha = psp.Init(44100);
        const unsigned hs = psp.SynthesisHop();
        const unsigned steps = 60;
        // Bin 40 of 2048 points.
        const std::vector<float> in = enginetest::Sine(40.0 * 44100 / 2048, 44100.0, ha * steps, 0.5);
        std::vector<float> out(hs * steps);
        for (unsigned s = 0; s < steps; ++s) psp.Process(&in[s * ha], &out[s * hs]);
        float low = 1e9f, high = 0.0f;
        for (unsigned b = steps / 2; b < steps; ++b) {
            float peak = 0.0f;
            for (unsigned i = b * hs; i < (b + 1) * hs; ++i) peak = std::max(peak, std::fabs(out[i]));
            low = std::min(low, peak);
            high = std::max(high, peak);
        }
        EXPECT_NEAR(high, low, 0.002f) << c.ratio;  // steady
        if (c.checkLevel) {
            EXPECT_NEAR(high, 0.5f * 1.125f, 0.003f) << c.ratio;
        }
        const double f = enginetest::ZeroCrossingFrequency(&out[out.size() / 2], out.size() / 2, 44100.0);
        EXPECT_NEAR(f, 40.0 * 44100 / 2048, 0.05) << c.ratio;
    }
}

}  // namespace
