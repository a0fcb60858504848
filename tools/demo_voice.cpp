#include "tools/demo_voice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quenlith::host {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vowel {
    double formant[4];    // Hz
    double bandwidth[4];  // Hz
};

// Rough adult formants of /a/, /i/, /u/ and /e/.
constexpr Vowel kVowels[] = {
    {{730, 1090, 2440, 3400}, {90, 110, 160, 250}},
    {{270, 2290, 3010, 3700}, {60, 100, 170, 250}},
    {{300, 870, 2240, 3300}, {60, 90, 150, 250}},
    {{530, 1840, 2480, 3500}, {70, 100, 160, 250}},
};

// One two-pole resonator, unity gain at DC.
struct Resonator {
    double a1 = 0, a2 = 0, gain = 1, y1 = 0, y2 = 0;
    void Tune(double frequency, double bandwidth, double rate) {
        const double r = std::exp(-kPi * bandwidth / rate);
        a1 = 2.0 * r * std::cos(2.0 * kPi * frequency / rate);
        a2 = -r * r;
        gain = 1.0 - a1 - a2;
    }
    double Step(double x) {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Rosenberg glottal pulse over one period, phase 0 ... 1.
double GlottalPulse(double phase) {
    constexpr double open = 0.40, close = 0.16;
    if (phase < open) return 0.5 * (1.0 - std::cos(kPi * phase / open));
    if (phase < open + close) return std::cos(0.5 * kPi * (phase - open) / close);
    return 0.0;
}

}  // namespace

std::vector<float> SynthesizeVoice(unsigned sampleRate, double seconds) {
    const double rate = sampleRate;
    const std::size_t count = static_cast<std::size_t>(seconds * rate);
    std::vector<double> voice(count);
    Resonator tract[4];
    double phase = 0.0, previousPulse = 0.0;
    uint32_t noise = 12345;
    const std::size_t vowelCount = sizeof(kVowels) / sizeof(kVowels[0]);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = i / rate;
        const double progress = t / seconds;
        // Pitch: a glide from 110 Hz up to 220 Hz and back to 140 Hz, with
        // a gentle vibrato.
        const double glide = progress < 0.5 ? 110.0 * std::pow(2.0, progress * 2.0)
                                            : 220.0 * std::pow(140.0 / 220.0, (progress - 0.5) * 2.0);
        const double f0 = glide * (1.0 + 0.012 * std::sin(2.0 * kPi * 5.2 * t));
        phase += f0 / rate;
        phase -= std::floor(phase);
        // The derivative of the pulse: the glottal flow as radiated at the lips.
        const double pulse = GlottalPulse(phase);
        double source = (pulse - previousPulse) * rate / f0 * 0.05;
        previousPulse = pulse;
        noise = noise * 1664525u + 1013904223u;
        source += 0.002 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);

        // Vowels one after another, each gliding into the next.
        const double position = progress * vowelCount;
        const std::size_t from = std::min(static_cast<std::size_t>(position), vowelCount - 1);
        const std::size_t to = std::min(from + 1, vowelCount - 1);
        const double blend = std::clamp((position - from - 0.6) / 0.4, 0.0, 1.0);
        if (i % 32 == 0)
            for (int k = 0; k < 4; ++k)
                tract[k].Tune(kVowels[from].formant[k] * (1 - blend) + kVowels[to].formant[k] * blend,
                              kVowels[from].bandwidth[k] * (1 - blend) + kVowels[to].bandwidth[k] * blend, rate);
        double y = source;
        for (Resonator& r : tract) y = r.Step(y);
        // Fade in and out, and a slow syllable swell.
        const double edge = std::min({1.0, t / 0.05, (seconds - t) / 0.05});
        voice[i] = y * edge * (0.75 + 0.25 * std::sin(2.0 * kPi * 1.5 * t));
    }
    double peak = 0.0;
    for (double v : voice) peak = std::max(peak, std::fabs(v));
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(peak > 0 ? 0.5 * voice[i] / peak : 0.0);
    return out;
}

}  // namespace quenlith::host
