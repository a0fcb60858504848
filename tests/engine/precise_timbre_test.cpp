// The precise timbre mode and keep-formants: the envelope estimator's own
// logarithm and exponential, the precise stage's unity path, formants moved
// by exactly the factor asked (measured against a vowel whose envelope is
// known), the engine's settings, switching between the modes mid-stream, and
// the real-time and SIMD rules.

#include "engine/CPreciseTimbre.h"
#include "engine/CSpectralEnvelope.h"
#include "engine/CTsfMgr.h"
#include "engine/kit/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "engine_harness.h"
#include "engine_signals.h"
#include "support/allocation_counter.h"

namespace {

using enginetest::kPi;

constexpr unsigned kRate = 44100;

// The vowel: two-pole resonators at these formants (Hz, bandwidth) over a
// flat source, each with unit gain at DC.
const double kFormants[][2] = {{700.0, 90.0}, {1200.0, 110.0}, {2600.0, 160.0}, {3500.0, 200.0}};

double VowelEnvelope(double f) {
    const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / kRate);
    std::complex<double> h = 1.0;
    for (const auto& formant : kFormants) {
        const double r = std::exp(-kPi * formant[1] / kRate);
        const double a1 = -2.0 * r * std::cos(2.0 * kPi * formant[0] / kRate), a2 = r * r;
        h *= (1.0 + a1 + a2) / (1.0 + a1 * z + a2 * z * z);
    }
    return std::abs(h);
}

// A steady vowel at f0: every harmonic below 0.45 of the rate at the
// envelope's value there.
std::vector<float> Vowel(double f0, unsigned count) {
    std::vector<float> out(count, 0.0f);
    for (int h = 1; h * f0 < 0.45 * kRate; ++h) {
        const double a = 0.05 * VowelEnvelope(h * f0);
        for (unsigned i = 0; i < count; ++i) out[i] += static_cast<float>(a * std::sin(2.0 * kPi * h * f0 * i / kRate + h));
    }
    return out;
}

// Level in dB of the partial at frequency f in x (a Hann-windowed DFT at f
// over the whole of x).
double PartialDb(const std::vector<float>& x, unsigned from, unsigned count, double f) {
    double re = 0.0, im = 0.0;
    for (unsigned n = 0; n < count; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * n / count);
        const double a = 2.0 * kPi * f * n / kRate;
        re += w * x[from + n] * std::cos(a);
        im -= w * x[from + n] * std::sin(a);
    }
    return 10.0 * std::log10(re * re + im * im + 1e-30);
}

// The factor a that best explains the output's partials (harmonics of f0)
// as the known envelope moved by a: the output's level at h f0 against
// VowelEnvelope(h f0 / a), a level offset removed, least squares over the
// harmonics within [lo, hi] Hz, a searched on a 0.05 % grid.
double FittedWarp(const std::vector<double>& freqs, const std::vector<double>& levels, double lo, double hi) {
    double best = 0.0, bestError = 1e300;
    for (double a = 0.6; a < 1.7; a *= 1.0005) {
        double sum = 0.0, sq = 0.0;
        int n = 0;
        for (size_t i = 0; i < freqs.size(); ++i) {
            if (freqs[i] < lo || freqs[i] > hi) continue;
            const double d = levels[i] - 20.0 * std::log10(VowelEnvelope(freqs[i] / a));
            sum += d;
            sq += d * d;
            ++n;
        }
        const double error = sq / n - (sum / n) * (sum / n);
        if (error < bestError) {
            bestError = error;
            best = a;
        }
    }
    return best;
}

struct Partials {
    std::vector<double> freqs, levels;
};

// The vowel at f0 through an engine in the precise mode; the partials of a
// stretch of its steady output.
Partials RunVowel(double f0, float pitch, float timbre, bool keep) {
    quenlith::test::Engine e(pitch, kRate, timbre);
    e.mgr.SetTimbreMode(CTsfMgr::TimbreMode::kPrecise);
    e.mgr.SetKeepFormants(keep);
    const std::vector<float> out = e.Run(Vowel(f0, kRate * 2), 4096);
    const double outF0 = f0 * e.mgr.EffectivePitch();
    Partials p;
    const unsigned from = kRate, count = 16384;
    for (int h = 1; h * outF0 < 6000.0; ++h) {
        p.freqs.push_back(h * outF0);
        p.levels.push_back(PartialDb(out, from, count, h * outF0));
    }
    return p;
}

TEST(CSpectralEnvelope, LogAndExpMatchTheLibraryFunctions) {
    for (float x : {1e-30f, 1e-10f, 0.001f, 0.5f, 0.70710678f, 0.9999f, 1.0f, 1.0001f, 1.41421f, 1.5f, 2.0f,
                    3.0f, 1000.0f, 1e20f}) {
        EXPECT_NEAR(CSpectralEnvelope::Log(x), std::log(static_cast<double>(x)),
                    1e-6 * std::max(1.0, std::fabs(std::log(static_cast<double>(x)))))
            << x;
    }
    for (float x : {-10.0f, -3.3f, -1.0f, -1e-4f, 0.0f, 1e-4f, 0.5f, 1.0f, 2.7f, 5.0f}) {
        EXPECT_NEAR(CSpectralEnvelope::Exp(x) / std::exp(static_cast<double>(x)), 1.0, 1e-6) << x;
    }
    EXPECT_EQ(CSpectralEnvelope::Exp(0.0f), 1.0f);
}

TEST(CPreciseTimbre, FactorOneGivesBackTheInputHalfABlockLater) {
    for (unsigned rate : {8000u, 44100u, 96000u}) {
        CPreciseTimbre stage;
        const unsigned m = stage.Init(rate);
        ASSERT_EQ(m, CTimbrePSP::BlockLengthFor(rate));
        const std::vector<float> in = enginetest::Noise(m * 8, 0.5, rate);
        std::vector<float> out(in.size());
        for (unsigned b = 0; b < 8; ++b) stage.Process(&in[b * m], &out[b * m]);
        for (unsigned i = 0; i < out.size(); ++i) {
            const float expected = i >= m / 2 ? in[i - m / 2] : 0.0f;
            ASSERT_NEAR(out[i], expected, 2e-6f) << rate << " at " << i;
        }
    }
}

// Formants only: the pitch stays and every formant moves by the factor.
TEST(CPreciseTimbre, MovesEachFormantByTheFactor) {
    for (float factor : {0.8f, 1.2f, 1.33f}) {
        const Partials p = RunVowel(120.0, 1.0f, factor, false);
        EXPECT_NEAR(FittedWarp(p.freqs, p.levels, 200.0, 5000.0) / factor, 1.0, 0.01) << factor;
        for (const auto& formant : kFormants) {
            const double centre = formant[0] * factor;
            EXPECT_NEAR(FittedWarp(p.freqs, p.levels, centre * 0.75, centre * 1.25) / factor, 1.0, 0.01)
                << "factor " << factor << " formant " << formant[0];
        }
    }
}

// Keep formants: the pitch moves, each formant stays where it was; with a
// timbre factor as well the formants move by that factor alone.
TEST(CPreciseTimbre, KeepFormantsLeavesEachFormantInPlace) {
    const struct {
        float pitch, timbre;
        double tolerance;
    } cases[] = {
        {0.75f, 1.0f, 0.01}, {0.5f, 1.0f, 0.01}, {0.75f, 1.2f, 0.01},
        // The vocoder path's partials lose their phase coherence, which
        // blurs the envelope the stage sees.
        {1.5f, 1.0f, 0.03}, {2.0f, 1.0f, 0.03},
    };
    for (const auto& c : cases) {
        const Partials p = RunVowel(130.0, c.pitch, c.timbre, true);
        EXPECT_NEAR(FittedWarp(p.freqs, p.levels, 200.0, 5000.0) / c.timbre, 1.0, c.tolerance)
            << "pitch " << c.pitch << " timbre " << c.timbre;
        for (const auto& formant : kFormants) {
            const double centre = formant[0] * c.timbre;
            EXPECT_NEAR(FittedWarp(p.freqs, p.levels, centre * 0.75, centre * 1.25) / c.timbre, 1.0, c.tolerance)
                << "pitch " << c.pitch << " timbre " << c.timbre << " formant " << formant[0];
        }
    }
}

TEST(CTsfMgrTimbreSettings, EnvelopeFactorIsTimbreOverTheEffectivePitch) {
    const struct {
        float pitch, timbre;
        bool keep;
        float factor;
    } cases[] = {
        {1.5f, 1.0f, false, 1.0f},        {1.5f, 1.25f, false, 1.25f},
        {1.5f, 1.0f, true, 340.0f / 512}, {2.0f, 1.2f, true, 0.6f},
        {0.7f, 1.0f, true, 1320.0f / 923}, {1.0f, 1.3f, true, 1.3f},
    };
    for (const auto& c : cases) {
        quenlith::test::Engine e(c.pitch, kRate, c.timbre);
        e.mgr.SetKeepFormants(c.keep);
        EXPECT_FLOAT_EQ(e.mgr.EnvelopeFactor(), c.factor) << c.pitch << " " << c.timbre << " " << c.keep;
        EXPECT_FLOAT_EQ(e.mgr.Timbre().Timbre(), c.factor);
        EXPECT_FLOAT_EQ(e.mgr.PreciseTimbre().Factor(), c.factor);
    }
    // Set before SetSampleRate, both survive it and apply from there.
    CTsfMgr mgr;
    ITsfPreservedD* api = nullptr;
    mgr.GetInterface(&api);
    mgr.SetKeepFormants(true);
    mgr.SetTimbreMode(CTsfMgr::TimbreMode::kPrecise);
    api->SetPitch(2.0f);
    api->SetTimbre(1.0f);
    api->SetSampleRate(kRate);
    EXPECT_TRUE(mgr.KeepsFormants());
    EXPECT_EQ(mgr.GetTimbreMode(), CTsfMgr::TimbreMode::kPrecise);
    EXPECT_FLOAT_EQ(mgr.EnvelopeFactor(), 0.5f);
}

// The delay is the same in either mode: with factor 1 both stages pass the
// signal through, so a stream that changes mode every few blocks is the
// input delayed, without a gap or a click at any change.
TEST(CTsfMgrTimbreSettings, SwitchingModesMidStreamKeepsTheSignal) {
    for (float pitch : {1.0f, 1.5f}) {
        quenlith::test::Engine e(pitch, kRate);
        quenlith::test::Engine reference(pitch, kRate);
        const unsigned delay = e.mgr.GetDelay();
        const std::vector<float> in = enginetest::Voice(kRate, kRate * 2);
        std::vector<float> out(in.size()), expected(in.size());
        const unsigned chunk = 3000;
        for (unsigned i = 0, k = 0; i < in.size(); i += chunk, ++k) {
            const unsigned n = std::min<unsigned>(chunk, static_cast<unsigned>(in.size()) - i);
            e.mgr.SetTimbreMode(k % 3 == 1 ? CTsfMgr::TimbreMode::kPrecise : CTsfMgr::TimbreMode::kClassic);
            e.api->Process(&in[i], &out[i], n);
            reference.api->Process(&in[i], &expected[i], n);
        }
        EXPECT_EQ(e.mgr.GetDelay(), delay);
        for (unsigned i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 2e-6f) << pitch << " at " << i;
    }
}

// Reshaping, a change of mode fades from the signal into the new stage:
// no sample leaves the range the steady output of either mode keeps.
TEST(CTsfMgrTimbreSettings, SwitchingWhileReshapingStaysWithinTheSignalsRange) {
    quenlith::test::Engine e(1.0f, kRate, 1.25f);
    const std::vector<float> in = enginetest::Voice(kRate, kRate * 3);
    std::vector<float> out(in.size());
    float peakIn = 0.0f;
    for (float v : in) peakIn = std::max(peakIn, std::fabs(v));
    for (unsigned i = 0, k = 0; i < in.size(); i += 2048, ++k) {
        e.mgr.SetTimbreMode(k % 4 < 2 ? CTsfMgr::TimbreMode::kPrecise : CTsfMgr::TimbreMode::kClassic);
        e.mgr.SetKeepFormants(k % 3 == 0);
        e.api->Process(&in[i], &out[i], std::min<unsigned>(2048, static_cast<unsigned>(in.size()) - i));
    }
    for (float v : out) ASSERT_LT(std::fabs(v), 2.0f * peakIn);
}

TEST(CTsfMgrTimbreSettings, SwitchingAllocatesNothing) {
    for (float pitch : {0.7f, 1.5f}) {
        quenlith::test::Engine e(pitch, kRate, 1.2f);
        const std::vector<float> in = enginetest::Voice(kRate, kRate * 2);
        std::vector<float> out(in.size());
        const std::size_t before = quenlith::test::AllocationCount();
        for (unsigned i = 0, k = 0; i < in.size(); i += 1000, ++k) {
            e.mgr.SetTimbreMode(k % 5 < 3 ? CTsfMgr::TimbreMode::kPrecise : CTsfMgr::TimbreMode::kClassic);
            e.mgr.SetKeepFormants(k % 2 == 0);
            e.api->SetTimbre(k % 7 == 0 ? 1.0f : 1.2f);
            e.api->Process(&in[i], &out[i], std::min<unsigned>(1000, static_cast<unsigned>(in.size()) - i));
        }
        EXPECT_EQ(quenlith::test::AllocationCount() - before, 0u) << pitch;
    }
}

TEST(CTsfMgrTimbreSettings, PreciseModeGivesTheSameBitsAtEverySimdLevel) {
    namespace kit = quenlith::kit;
    if (!kit::SimdLevelSupported(kit::SimdLevel::kAvx2)) GTEST_SKIP() << "no AVX2 here";
    const std::vector<float> in = enginetest::Voice(kRate, kRate);
    const kit::SimdLevel before = kit::CurrentSimdLevel();
    for (float pitch : {0.7f, 1.0f, 1.5f}) {
        std::vector<float> outs[2];
        int i = 0;
        for (const kit::SimdLevel level : {kit::SimdLevel::kSse2, kit::SimdLevel::kAvx2}) {
            kit::SetSimdLevel(level);
            quenlith::test::Engine e(pitch, kRate, 1.2f);
            e.mgr.SetTimbreMode(CTsfMgr::TimbreMode::kPrecise);
            e.mgr.SetKeepFormants(true);
            outs[i++] = e.Run(in, 1000);
        }
        EXPECT_EQ(std::memcmp(outs[0].data(), outs[1].data(), in.size() * sizeof(float)), 0) << pitch;
    }
    kit::SetSimdLevel(before);
}

}  // namespace
