// The phase-vocoder stretcher: sizes and quantised ratios, the phase helpers,
// phase locking, and its output level.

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
    // SSE2 is listed without a check as the base level, so the list is never empty and loops over
    // it run at least once.
    std::vector<SimdLevel> levels = {SimdLevel::kSse2};
    if (quenlith::kit::SimdLevelSupported(SimdLevel::kAvx2)) levels.push_back(SimdLevel::kAvx2);
    return levels;
}

// Gives the smallest order with 2^order >= size: 512 gives 9 and 2048 gives 11. Sizes 0 and 1 give
// 0, and the size must not exceed 2^31, where the shift would run out of bits.
int CeilLog2Of(unsigned size) {
    int order = 0;
    while ((1u << order) < size) ++order;
    return order;
}

// The rates stand in pairs on both sides of a change of size: 11025 still takes 512 points and
// 11026 takes 1024; 22051 takes 1024 and 22052 takes 2048. Higher rates stay at 2048. The ratio is
// set before Init, as everywhere in these tests.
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

// The hops equal 512 / ratio cut down to a multiple of four. A ratio of 1.5 gives 341.3, so 340,
// and 1.01 gives 506.9, so 504 although 508 is nearer. StretchRatio then reports what the hops
// really yield, 512 / 340 or about 1.506, not the 1.5 asked for.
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

// Entry j is the arcsine of j / 1024. The last index is 1024, not 1023, so interpolation in the
// last interval has an upper end, pi/2.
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

// An input of kPi comes out at the negative end because the float lies slightly above pi. For 20
// three full turns come off: 20 - 18.85 = 1.15.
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
        // Returning early avoids 0 / 0, which would make the phase NaN.
        if (mag == 0.0f) return 0.0f;
        float t = std::fabs(im / mag);
        // Rounding of the magnitude can push the quotient slightly above 1. Both limits keep T[j +
        // 1] at or below index 1024; at t = 1, j is held at 1023 and f becomes 1.
        if (t > 1.0f) t = 1.0f;
        unsigned j = static_cast<unsigned>(1024.0f * t);
        if (j > 1023) j = 1023;
        const float f = 1024.0f * t - static_cast<float>(j);
        const float a = T[j] * (1.0f - f) + T[j + 1] * f;
        // A real part of zero goes with the left half: for (0, 1) the result is pi - pi/2 = pi/2.
        // On the positive real axis -0.0f counts as >= 0 and gives +0, while on the negative one a
        // zero imaginary part gives -pi.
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
    // The square of 1e-30f underflows to zero in float, so bins made only of that value and zeros
    // get magnitude 0 and therefore phase 0, though they are not zero themselves.
    for (size_t i = 0; i < bins.size(); ++i) mags[i] = std::sqrt(bins[i].re * bins[i].re + bins[i].im * bins[i].im);
    mags[7] = std::fabs(bins[7].im);  // t exactly 1
    // A zero magnitude beside a nonzero bin shows that the magnitude alone decides on phase 0.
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
    // 1025 is the number of bins of a 2048-point transform, one more than a multiple of eight; the
    // counts below 4 have only a tail at either level.
    for (unsigned count : {1u, 3u, 4u, 7u, 8u, 15u, 17u, 257u, 1025u}) {
        SCOPED_TRACE(count);
        std::vector<float> phase = enginetest::Noise(count, 3.1, 3);
        std::vector<float> previous = enginetest::Noise(count, 3.1, 5);
        std::vector<float> synthesis = enginetest::Noise(count, 3.1, 7);
        std::vector<float> expected(count);
        // With a hop of 256 in 2048 points this is k times pi/4: bin 8 advances by one full turn
        // and bin 1024 by about 804.
        for (unsigned k = 0; k < count; ++k) {
            expected[k] = static_cast<float>(256.0 * 2.0 * 3.14159265358979323846 * k / 2048);
        }
        // The odd values use indexes 2 to 4 and so need at least five bins. They stand in
        // different bins and reach the first wrap through the phase and the previous phase, the
        // second through the synthesis phase.
        if (count > 4) {
            phase[2] = std::numeric_limits<float>::quiet_NaN();
            previous[3] = -2e9f;
            synthesis[4] = 5e9f;
        }
        const float ratio = 512.0f / 340.0f;

        std::vector<float> d = phase, refPrevious = previous, refSynthesis = synthesis;
        // The two subtractions stay separate and in this order. Taking previous[k] + expected[k]
        // off in one go would round differently and change the last bits.
        for (unsigned k = 0; k < count; ++k) d[k] -= previous[k];
        for (unsigned k = 0; k < count; ++k) d[k] -= expected[k];
        CTempoPSP::WrapPhases(d.data(), count);
        for (unsigned k = 0; k < count; ++k) d[k] += expected[k];
        // After the pass the previous phases are the phases just analysed, unwrapped and unscaled,
        // ready for the next frame's difference.
        refPrevious = phase;
        for (unsigned k = 0; k < count; ++k) d[k] *= ratio;
        for (unsigned k = 0; k < count; ++k) refSynthesis[k] += d[k];
        CTempoPSP::WrapPhases(refSynthesis.data(), count);

        for (const SimdLevel level : Levels()) {
            SCOPED_TRACE(static_cast<int>(level));
            // Both arrays are updated in place, so each level gets fresh copies; otherwise the
            // second level would start from the first one's results.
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
    // The output starts at 1, so a sample that Process leaves unwritten fails the check for zero.
    std::vector<float> out(psp.SynthesisHop(), 1.0f);
    for (int step = 0; step < 20; ++step) {
        psp.Process(in.data(), out.data());
        for (float v : out) ASSERT_EQ(v, 0.0f);
    }
}

TEST(CTempoPSP, SteadyBinCentreSineKeepsItsFrequency) {
    // The level is 1.125 times the input's and the frequency holds at every
    // ratio.
    for (const float ratio : {2.0f, 1.001f, 1.5f, 1.25f}) {
        CTempoPSP psp;
        psp.SetStretchRatio(ratio);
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
        EXPECT_NEAR(high, low, 0.002f) << ratio;  // steady
        EXPECT_NEAR(high, 0.5f * 1.125f, 0.003f) << ratio;
        const double f = enginetest::ZeroCrossingFrequency(&out[out.size() / 2], out.size() / 2, 44100.0);
        EXPECT_NEAR(f, 40.0 * 44100 / 2048, 0.05) << ratio;
    }
}

// Level of the stretcher's output, in dB against the input's RMS, over the
// output of the input samples from `from` to the end (less the last frame).
double StretchedLevelDb(float ratio, const std::vector<float>& in, unsigned from) {
    CTempoPSP psp;
    psp.SetStretchRatio(ratio);
    const unsigned ha = psp.Init(44100);
    const unsigned hs = psp.SynthesisHop();
    const unsigned steps = static_cast<unsigned>(in.size()) / ha;
    std::vector<float> out(static_cast<size_t>(hs) * steps);
    for (unsigned s = 0; s < steps; ++s) psp.Process(&in[static_cast<size_t>(s) * ha], &out[static_cast<size_t>(s) * hs]);
    // Input sample i leaves about b + Hs output samples after its step's.
    const unsigned delay = psp.TransformSize() + hs;
    const size_t begin = static_cast<size_t>(from / ha) * hs + delay;
    const size_t end = out.size() - psp.TransformSize();
    double inSum = 0.0, outSum = 0.0;
    for (size_t i = from; i < in.size(); ++i) inSum += static_cast<double>(in[i]) * in[i];
    for (size_t i = begin; i < end; ++i) outSum += static_cast<double>(out[i]) * out[i];
    return 10.0 * std::log10((outSum / static_cast<double>(end - begin)) / (inSum / static_cast<double>(in.size() - from)));
}

// A sine of amplitude 0.5 from sample `start` on, silence before.
std::vector<float> SineFrom(double frequency, unsigned start, unsigned count) {
    std::vector<float> out(start, 0.0f);
    const std::vector<float> sine = enginetest::Sine(frequency, 44100.0, count, 0.5);
    out.insert(out.end(), sine.begin(), sine.end());
    return out;
}

// The bins of one partial keep their analysed phase relation whatever the
// first frames gave them, so a steady sine keeps the level of ratio 2
// (1.125, +1.02 dB) at every ratio, started abruptly or after a pause.
TEST(CTempoPSP, SteadySineKeepsItsLevelAtEveryRatio) {
    const unsigned settle = 44100 / 2;  // frames that saw the start, left out
    for (const double frequency : {220.0, 440.0}) {
        const double reference = StretchedLevelDb(2.0f, SineFrom(frequency, 0, 3 * 44100), settle);
        EXPECT_NEAR(reference, 20.0 * std::log10(1.125), 0.05) << frequency;
        for (const int slider : {10, 30, 50, 70, 100}) {
            const float ratio = static_cast<float>((slider + 100) / 100.0);
            for (const unsigned pause : {0u, 44100u / 3}) {
                const double level =
                    StretchedLevelDb(ratio, SineFrom(frequency, pause, 3 * 44100), pause + settle);
                EXPECT_NEAR(level, reference, 0.5)
                    << frequency << " Hz, slider " << slider << ", pause " << pause << " samples";
            }
        }
    }
}

// After a pause in a steady sine the level comes back to the one before.
TEST(CTempoPSP, LevelComesBackAfterAPause) {
    for (const double frequency : {220.0, 440.0}) {
        const double reference = StretchedLevelDb(2.0f, SineFrom(frequency, 0, 3 * 44100), 44100 / 2);
        for (const double seconds : {0.05, 1.0}) {
            const unsigned first = 44100 / 2, pause = static_cast<unsigned>(seconds * 44100);
            std::vector<float> in = enginetest::Sine(frequency, 44100.0, first, 0.5);
            in.resize(first + pause, 0.0f);
            const std::vector<float> second = enginetest::Sine(frequency, 44100.0, 2 * 44100, 0.5, 1.0);
            in.insert(in.end(), second.begin(), second.end());
            const double level = StretchedLevelDb(1.5f, in, first + pause + 44100 / 2);
            EXPECT_NEAR(level, reference, 0.5) << frequency << " Hz, pause " << seconds << " s";
        }
    }
}

// FindPeaks and LockPhases against their rules written out plainly, bit for
// bit at every level: random spectra (many peaks), a spectrum with plateaus and zeros,
// and every count from a few bins up (vector body, edges and tails).
TEST(CTempoPSP, LockPhasesFollowsThePeakRegionsBitForBit) {
    const float pi = 3.14159265f, twoPi = 6.28318531f;
    auto isPeak = [](const std::vector<float>& m, unsigned k) {
        const unsigned n = static_cast<unsigned>(m.size());
        if (!(m[k] > 0.0f)) return false;
        for (unsigned j = 1; j <= 2; ++j) {
            if (k >= j && !(m[k] > m[k - j])) return false;
            if (k + j < n && !(m[k] >= m[k + j])) return false;
        }
        return true;
    };
    auto peaksOf = [&](const std::vector<float>& m) {
        std::vector<unsigned> peaks;
        for (unsigned k = 0; k < m.size(); ++k) {
            if (isPeak(m, k)) peaks.push_back(k);
        }
        return peaks;
    };
    auto reference = [&](const std::vector<float>& m, const std::vector<float>& phase, std::vector<float>& synth) {
        const unsigned n = static_cast<unsigned>(m.size());
        const std::vector<unsigned> peaks = peaksOf(m);
        if (peaks.empty()) return;
        std::vector<float> rotation(n);
        unsigned start = 0;
        for (size_t i = 0; i < peaks.size(); ++i) {
            unsigned end = n;
            if (i + 1 < peaks.size()) end = (peaks[i] + peaks[i + 1]) / 2 + 1;  // the midway bin is this one's
            for (unsigned k = start; k < end; ++k) rotation[k] = synth[peaks[i]] - phase[peaks[i]];
            start = end;
        }
        for (unsigned k = 0; k < n; ++k) {
            float x = phase[k] + rotation[k];
            x = x - (x > pi ? twoPi : 0.0f);
            x = x + (x < -pi ? twoPi : 0.0f);
            synth[k] = x - (x > pi ? twoPi : 0.0f);
        }
    };
    std::vector<std::vector<float>> spectra;
    for (unsigned count : {1u, 2u, 3u, 5u, 6u, 11u, 12u, 13u, 19u, 20u, 21u, 37u, 1025u}) {
        std::vector<float> m = enginetest::Noise(count, 1.0, count);
        for (float& v : m) v = std::fabs(v);
        spectra.push_back(m);
    }
    spectra.push_back({0, 0, 1, 1, 1, 0, 2, 3, 3, 2, 0, 0, 0, 5, 4, 5, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0});
    spectra.push_back(std::vector<float>(40, 0.0f));  // silence: no peaks
    for (const auto& m : spectra) {
        const unsigned n = static_cast<unsigned>(m.size());
        SCOPED_TRACE(n);
        const std::vector<float> phase = enginetest::Noise(n, pi, 3 + n);
        const std::vector<float> synthesis = enginetest::Noise(n, pi, 5 + n);
        std::vector<float> expected = synthesis;
        reference(m, phase, expected);
        const std::vector<unsigned> expectedPeaks = peaksOf(m);
        for (const SimdLevel level : Levels()) {
            SCOPED_TRACE(static_cast<int>(level));
            std::vector<unsigned> peaks(n / 3 + 1 + CTempoPSP::kPeakRoom);
            const unsigned found = CTempoPSP::FindPeaks(m.data(), n, peaks.data(), level);
            peaks.resize(found);
            EXPECT_EQ(peaks, expectedPeaks);
            std::vector<float> peakSynthesis;
            for (unsigned p : peaks) peakSynthesis.push_back(synthesis[p]);
            std::vector<float> synth = synthesis, phaseRoom = phase;
            synth.resize(n + CTempoPSP::kLockRoom);
            phaseRoom.resize(n + CTempoPSP::kLockRoom);
            CTempoPSP::LockPhases(phaseRoom.data(), peaks.data(), found, peakSynthesis.data(), synth.data(), n,
                                  level);
            EXPECT_EQ(std::memcmp(synth.data(), expected.data(), n * sizeof(float)), 0);
            for (unsigned k = 0; k < n; ++k) EXPECT_LE(std::fabs(synth[k]), pi + 1e-6f);
        }
    }
}

}  // namespace
