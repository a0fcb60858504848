// The channel engine's output, bit for bit: a checksum of the raw float bits
// for every path and a few settings, on a signal built only from float and
// integer arithmetic (no libm), so that the 64-bit build and the 32-bit SSE2
// build see the same input and must produce the same output. A faster kernel
// that changes a single rounding anywhere in the engine changes a checksum.

#include "engine/CTsfMgr.h"
#include "engine/kit/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine_harness.h"

namespace {

using quenlith::test::Engine;

// sin(x) for x in [-pi, pi]: odd polynomial in float operations only.
float PolySin(float x) {
    const float x2 = x * x;
    float p = -2.5052108e-8f;
    p = p * x2 + 2.7557319e-6f;
    p = p * x2 - 1.9841270e-4f;
    p = p * x2 + 8.3333333e-3f;
    p = p * x2 - 1.6666667e-1f;
    return x + x * x2 * p;
}

float Wrap(float phase) {
    constexpr float kPi = 3.14159265f;
    constexpr float kTwoPi = 6.28318531f;
    while (phase >= kPi) phase -= kTwoPi;
    while (phase < -kPi) phase += kTwoPi;
    return phase;
}

// A voice-like signal: harmonics of a gliding fundamental under a moving
// formant (rational weights), plus a little integer-generated noise.
std::vector<float> DeterministicVoice(unsigned rate, unsigned count) {
    constexpr float kTwoPi = 6.28318531f;
    std::vector<float> out(count);
    const float dt = 1.0f / static_cast<float>(rate);
    float phase = 0.0f, vibrato = 0.0f, sweep = 0.0f;
    std::uint32_t state = 2463534242u;
    for (unsigned i = 0; i < count; ++i) {
        vibrato = Wrap(vibrato + kTwoPi * 0.7f * dt);
        sweep = Wrap(sweep + kTwoPi * 0.3f * dt);
        const float f0 = 160.0f + 60.0f * PolySin(vibrato);
        const float formant = 700.0f + 400.0f * PolySin(sweep);
        phase = Wrap(phase + kTwoPi * f0 * dt);
        float s = 0.0f;
        for (int h = 1; h <= 24; ++h) {
            const float f = static_cast<float>(h) * f0;
            if (f > static_cast<float>(rate) / 2.2f) break;
            const float d = (f - formant) / 350.0f;
            s += PolySin(Wrap(static_cast<float>(h) * phase)) /
                 (1.0f + d * d) / static_cast<float>(h);
        }
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
        out[i] = 0.3f * s + 0.01f * noise;
    }
    return out;
}

// FNV-1a over the bytes of each float's bit pattern.
std::uint32_t Checksum(const std::vector<float>& x) {
    std::uint32_t hash = 2166136261u;
    for (float v : x) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= 16777619u;
        }
    }
    return hash;
}

// An odd call size, so that block boundaries fall inside calls.
constexpr unsigned kChunk = 1000;

// Runs body(level) at every kernel level this processor can run, then puts
// the level back.
template <typename Body>
void AtEverySimdLevel(const Body& body) {
    namespace kit = quenlith::kit;
    const kit::SimdLevel before = kit::CurrentSimdLevel();
    for (const kit::SimdLevel level : {kit::SimdLevel::kSse2, kit::SimdLevel::kAvx2}) {
        if (!kit::SimdLevelSupported(level)) continue;
        kit::SetSimdLevel(level);
        body(level);
    }
    kit::SetSimdLevel(before);
}

TEST(CTsfMgrChecksum, InputSignalIsReproducible) {
    // Pins the generator itself, so that an input change is not mistaken
    // for an engine change.
    const std::vector<float> voice = DeterministicVoice(44100, 32768);
    float peak = 0.0f;
    for (float v : voice) peak = std::max(peak, v < 0.0f ? -v : v);
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 1.0f);
    EXPECT_EQ(Checksum(voice), 2912977100u);
    EXPECT_EQ(Checksum(DeterministicVoice(48000, 32768)), 1084575029u);
}

TEST(CTsfMgrChecksum, OutputIsBitExact) {
#if QUENLITH_FFTW
    GTEST_SKIP() << "the checksums belong to the built-in FFT; FFTW rounds differently";
#endif
    const struct {
        float pitch, timbre;
        unsigned tune, rate;
        std::uint32_t checksum;
    } cases[] = {
        {0.5f, 1.0f, 25, 44100, 4177314317u},   {0.5f, 1.25f, 25, 44100, 3765493035u},
        {0.7f, 1.0f, 25, 44100, 1202124311u},   {0.7f, 1.25f, 25, 44100, 2946090640u},
        {1.0f, 1.0f, 25, 44100, 2665486233u},   {1.0f, 1.25f, 25, 44100, 114275236u},
        {1.5f, 1.0f, 25, 44100, 3103381936u},   {1.5f, 1.25f, 25, 44100, 3991304046u},
        {2.0f, 1.0f, 25, 44100, 845044014u},   {2.0f, 1.25f, 25, 44100, 1541579196u},
        {0.7f, 1.25f, 70, 44100, 3013765725u},  {1.5f, 1.25f, 70, 44100, 85598328u},
        {1.0f, 0.75f, 70, 44100, 4220150842u},  {1.0f, 1.005f, 25, 44100, 2665486233u},
        {0.5f, 1.25f, 25, 48000, 2419753789u},  {0.7f, 1.0f, 25, 48000, 353277557u},
        {1.0f, 1.25f, 25, 48000, 1472830093u},  {1.5f, 1.0f, 25, 48000, 3589925217u},
        {2.0f, 1.25f, 25, 48000, 2848245907u},  {2.0f, 0.75f, 70, 48000, 1280856200u},
    };
    const std::vector<float> in44 = DeterministicVoice(44100, 32768);
    const std::vector<float> in48 = DeterministicVoice(48000, 32768);
    // Every kernel level this processor can run gives the same bits.
    AtEverySimdLevel([&](quenlith::kit::SimdLevel level) {
        for (const auto& c : cases) {
            const std::vector<float> out =
                Engine(c.pitch, c.rate, c.timbre, c.tune).Run(c.rate == 44100 ? in44 : in48, kChunk);
            EXPECT_EQ(Checksum(out), c.checksum)
                << "level " << static_cast<int>(level) << " pitch " << c.pitch << " timbre " << c.timbre
                << " tune " << c.tune << " rate " << c.rate;
        }
    });
}

}  // namespace

namespace {

// The precise timbre mode and keep formants, pinned the same way.
TEST(CTsfMgrChecksum, PreciseModeOutputIsBitExact) {
#if QUENLITH_FFTW
    GTEST_SKIP() << "the checksums belong to the built-in FFT; FFTW rounds differently";
#endif
    const struct {
        float pitch, timbre;
        bool keep;
        unsigned rate;
        std::uint32_t checksum;
    } cases[] = {
        {1.0f, 1.25f, false, 44100, 2173739278u}, {0.7f, 1.0f, true, 44100, 1416226613u},
        {1.5f, 1.0f, true, 44100, 1007064570u},    {2.0f, 1.2f, true, 48000, 3844968748u},
        {0.5f, 0.8f, false, 48000, 1227970817u},
    };
    const std::vector<float> in44 = DeterministicVoice(44100, 32768);
    const std::vector<float> in48 = DeterministicVoice(48000, 32768);
    AtEverySimdLevel([&](quenlith::kit::SimdLevel level) {
        for (const auto& c : cases) {
            Engine e(c.pitch, c.rate, c.timbre);
            e.mgr.SetTimbreMode(CTsfMgr::TimbreMode::kPrecise);
            e.mgr.SetKeepFormants(c.keep);
            const std::vector<float> out = e.Run(c.rate == 44100 ? in44 : in48, kChunk);
            EXPECT_EQ(Checksum(out), c.checksum) << "level " << static_cast<int>(level) << " pitch " << c.pitch
                                                 << " timbre " << c.timbre << " keep " << c.keep << " rate "
                                                 << c.rate;
        }
    });
}

}  // namespace
