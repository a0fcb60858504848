// The precise timbre mode and keep-formants: the envelope estimator's own
// logarithm and exponential, the precise stage's unity path, formants moved
// by exactly the factor asked (measured against a vowel whose envelope is
// known), the engine's settings, switching between the modes mid-stream, and
// the real-time and SIMD rules.

#include "engine/CPreciseTimbre.h"
#include "engine/CSpectralEnvelope.h"
#include "engine/CTsfMgr.h"
#include "engine/dsp_helpers.h"
#include "engine/kit/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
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

// A steady vowel: every harmonic of f0 below 0.43 of the rate at the
// envelope's value there.
std::vector<float> Vowel(double f0, unsigned count) {
    std::vector<double> out(count, 0.0);
    for (int h = 1; h * f0 < 0.43 * kRate; ++h) {
        const double a = 0.05 * VowelEnvelope(h * f0);
        for (unsigned i = 0; i < count; ++i) out[i] += a * std::sin(2.0 * kPi * h * f0 * i / kRate + h);
    }
    return std::vector<float>(out.begin(), out.end());
}

// Level in dB of the partial at f over x[from ... from + count) (Hann).
double PartialDb(const std::vector<float>& x, unsigned from, unsigned count, double f) {
    double re = 0.0, im = 0.0;
    for (unsigned n = 0; n < count; ++n) {
        const double w = (0.5 - 0.5 * std::cos(2.0 * kPi * n / count)) * x[from + n];
        re += w * std::cos(2.0 * kPi * f * n / kRate);
        im -= w * std::sin(2.0 * kPi * f * n / kRate);
    }
    return 10.0 * std::log10(re * re + im * im + 1e-30);
}

struct Partials {
    std::vector<double> freqs, levels;
};

// The mean square distance, level offset `offset` taken off (or, with NaN,
// the partials' own mean), between the partials within [lo, hi] Hz and the
// known envelope moved by a.
double WarpError(const Partials& p, double a, double lo, double hi, double offset, double* mean) {
    double sum = 0.0, sq = 0.0;
    int n = 0;
    for (size_t i = 0; i < p.freqs.size(); ++i) {
        if (p.freqs[i] < lo || p.freqs[i] > hi) continue;
        const double d = p.levels[i] - 20.0 * std::log10(VowelEnvelope(p.freqs[i] / a));
        sum += d;
        sq += d * d;
        ++n;
    }
    if (mean != nullptr) *mean = sum / n;
    const double c = std::isnan(offset) ? sum / n : offset;
    return sq / n - 2.0 * c * sum / n + c * c;
}

// The factor within from ... to times `around` (on a 0.02 % grid) that
// best explains the partials as the known envelope moved by it.
double FittedWarp(const Partials& p, double around, double from, double to, double lo, double hi,
                  double offset) {
    double best = around, bestError = 1e300;
    for (double a = from * around; a < to * around; a *= 1.0002) {
        const double error = WarpError(p, a, lo, hi, offset, nullptr);
        if (error < bestError) {
            bestError = error;
            best = a;
        }
    }
    return best;
}

// A steady vowel of `period` samples through an engine in `mode`:
// its partials should follow the known envelope moved by `expected`, as a
// whole (200 Hz ... 5 kHz) within `tolerance`, and around the third and
// fourth formants (the best factor within 7 % there, the level taken from
// the whole) within `local`. The first two formants are narrower than the
// spacing of the partials, so that their peaks lie between partials, and
// no fit through the partials can place them on their own.
// `retunedFrom` (when not 0): the engine starts at that pitch and is retuned
// to `pitch` after its first 4096 samples.
void ExpectEnvelopeMovedBy(unsigned period, float pitch, float timbre, bool keep, double expected,
                           double tolerance, double local, float retunedFrom = 0.0f,
                           CTsfMgr::TimbreMode mode = CTsfMgr::TimbreMode::kPrecise) {
    const double f0 = static_cast<double>(kRate) / period;
    quenlith::test::Engine e(retunedFrom != 0.0f ? retunedFrom : pitch, kRate, timbre);
    e.mgr.SetTimbreMode(mode);
    e.mgr.SetKeepFormants(keep);
    const std::vector<float> in = Vowel(f0, kRate * 3 / 2);
    std::vector<float> out(in.size());
    e.api->Process(in.data(), out.data(), 4096);
    if (retunedFrom != 0.0f) {
        ASSERT_TRUE(e.mgr.Retune(pitch));
    }
    e.api->Process(in.data() + 4096, out.data() + 4096, static_cast<unsigned>(in.size()) - 4096);
    const double outF0 = f0 * e.mgr.EffectivePitch();
    Partials p;
    for (int h = 1; h * outF0 < 6000.0; ++h) {
        p.freqs.push_back(h * outF0);
        p.levels.push_back(PartialDb(out, kRate / 2, 16384, h * outF0));
    }
    const std::string what = std::string(mode == CTsfMgr::TimbreMode::kClassic ? "classic, " : "") + "f0 " +
                             std::to_string(f0) + " pitch " + std::to_string(pitch) + " timbre " +
                             std::to_string(timbre) + (keep ? " keeping formants" : "");
    const double whole = FittedWarp(p, expected, 0.7, 1.4, 200.0, 5000.0, std::nan(""));
    EXPECT_NEAR(whole / expected, 1.0, tolerance) << what;
    double level = 0.0;
    WarpError(p, whole, 200.0, 5000.0, std::nan(""), &level);
    for (int i = 2; i < 4; ++i) {
        const double f = kFormants[i][0] * expected;
        EXPECT_NEAR(FittedWarp(p, expected, 0.93, 1.07, 0.85 * f, 1.15 * f, level) / expected, 1.0, local)
            << what << ", formant " << kFormants[i][0];
    }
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

// Formants only: the pitch stays and the envelope moves by the factor, for
// a low and a high voice.
TEST(CPreciseTimbre, MovesTheEnvelopeByTheFactor) {
    for (unsigned period : {448u, 224u}) {
        for (float factor : {0.75f, 0.8f, 1.2f, 1.33f}) {
            ExpectEnvelopeMovedBy(period, 1.0f, factor, false, factor, 0.01, 0.015);
        }
    }
}

// Keep formants through the whole engine: the pitch moves and the envelope
// stays, on the splice path and on the vocoder path. The envelope comes
// from the pitch stage's input (at x2 the output's harmonics are 262 Hz
// apart, wider than the first two formants). The splice path's
// cross-fades change the levels of a steady vowel's partials by a few dB,
// which the fit sees too.
TEST(CPreciseTimbre, KeepFormantsLeavesTheEnvelopeInPlace) {
    ExpectEnvelopeMovedBy(336, 0.75f, 1.0f, true, 1.0, 0.02, 0.02);
    ExpectEnvelopeMovedBy(336, 1.5f, 1.0f, true, 1.0, 0.01, 0.015);
    ExpectEnvelopeMovedBy(336, 2.0f, 1.0f, true, 1.0, 0.015, 0.015);
    // Retuned while running: the envelope's source follows the new delay.
    ExpectEnvelopeMovedBy(336, 1.5f, 1.0f, true, 1.0, 0.01, 0.015, 1.2f);
    ExpectEnvelopeMovedBy(336, 1.5f, 1.0f, true, 1.0, 0.01, 0.015, 2.0f);
    ExpectEnvelopeMovedBy(336, 0.75f, 1.0f, true, 1.0, 0.02, 0.02, 0.6f);
}

// The classic mode keeps formants too, less closely: its envelope is the
// upper contour of each frame's Hann-windowed spectrum. (Read from the plain
// spectrum, the side lobes of the low partials hide the band above the
// fourth formant: the envelope stays at x0.85 at pitch x0.75 and moves to
// x1.22 at x1.5.)
TEST(CTimbrePSP, KeepFormantsLeavesTheEnvelopeNearItsPlace) {
    for (float pitch : {0.75f, 1.5f}) {
        ExpectEnvelopeMovedBy(336, pitch, 1.0f, true, 1.0, 0.04, 0.04, 0.0f, CTsfMgr::TimbreMode::kClassic);
    }
}

// The smoothing's order follows the frame's period: half of it for a low
// voice, the smoothest order for a high one and for noise. It is the median
// of the last three frames' orders, so the frame is estimated three times;
// one frame alone does not move it.
TEST(CSpectralEnvelope, OrderIsHalfThePeriod) {
    const struct {
        double f0;  // 0: noise
        unsigned low, high;
    } cases[] = {{100.0, 215, 226}, {147.0, 145, 155}, {400.0, 80, 80}, {0.0, 80, 80}};
    for (const auto& c : cases) {
        CPreciseTimbre stage;
        const unsigned m = stage.Init(kRate);
        const std::vector<float> x = c.f0 > 0.0 ? Vowel(c.f0, m) : enginetest::Noise(m, 0.5, kRate);
        quenlith::kit::RealFft fft(CeilLog2(m));
        std::vector<float> frame(m);
        for (unsigned i = 0; i < m; ++i) frame[i] = x[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / m));
        std::vector<quenlith::kit::Complex32> spectrum(m / 2 + 1);
        fft.Forward(frame.data(), spectrum.data());
        CSpectralEnvelope envelope;
        envelope.Init(static_cast<int>(CeilLog2(m)), kRate);
        envelope.Estimate(spectrum.data());
        EXPECT_EQ(envelope.Quefrencies(), 80u) << c.f0;
        envelope.Estimate(spectrum.data());
        envelope.Estimate(spectrum.data());
        EXPECT_GE(envelope.Quefrencies(), c.low) << c.f0;
        EXPECT_LE(envelope.Quefrencies(), c.high) << c.f0;
    }
}

// Keep formants is the timbre factor over the pitch stage's factor, to the
// bit.
TEST(CPreciseTimbre, KeepFormantsIsTheTimbreFactorOverThePitch) {
    const std::vector<float> in = Vowel(160.0, kRate);
    for (float pitch : {0.7f, 1.5f}) {
        quenlith::test::Engine kept(pitch, kRate, 1.1f);
        kept.mgr.SetTimbreMode(CTsfMgr::TimbreMode::kPrecise);
        kept.mgr.SetKeepFormants(true);
        quenlith::test::Engine plain(pitch, kRate, kept.mgr.EnvelopeFactor());
        plain.mgr.SetTimbreMode(CTsfMgr::TimbreMode::kPrecise);
        const std::vector<float> a = kept.Run(in, 1000), b = plain.Run(in, 1000);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << pitch;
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

// From the lowest rate an engine serves to the highest, the precise mode
// runs (below 425 Hz through the classic stage: the precise one needs blocks of 32).
TEST(CTsfMgrTimbreSettings, PreciseModeRunsAtEveryRateThatHasLengths) {
    const struct {
        unsigned rate;
        float pitch;
        bool precise;
    } cases[] = {{225, 2.0f, false}, {400, 2.0f, false}, {500, 0.5f, true},  {8000, 0.7f, true},
                 {11025, 2.0f, true}, {96000, 0.5f, true}, {192000, 1.5f, true}, {300000, 1.5f, true}};
    for (const auto& c : cases) {
        quenlith::test::Engine e(c.pitch, c.rate, 1.25f);
        e.mgr.SetTimbreMode(CTsfMgr::TimbreMode::kPrecise);
        e.mgr.SetKeepFormants(true);
        ASSERT_TRUE(e.mgr.IsConfigured()) << c.rate;
        EXPECT_EQ(e.mgr.PreciseTimbre().BlockLength() != 0, c.precise) << c.rate;
        const unsigned count = std::max(20000u, 6u * e.mgr.GetDelay());
        const std::vector<float> out = e.Run(enginetest::Sine(c.rate / 50.0, c.rate, count), 4000);
        double energy = 0.0;
        for (unsigned i = count / 2; i < count; ++i) energy += double(out[i]) * out[i];
        EXPECT_GT(energy, 1e-3) << c.rate << " " << c.pitch;
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << c.rate << " " << c.pitch;
    }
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
