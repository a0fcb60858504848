#pragma once
// Test signals and measurements for the engine's tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace enginetest {

constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> Sine(double frequency, double rate, unsigned count, double amplitude = 0.5,
                               double phase = 0.0) {
    std::vector<float> out(count);
    for (unsigned i = 0; i < count; ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * i / rate + phase));
    }
    return out;
}

// Reproducible uniform noise in [-amplitude, amplitude).
inline std::vector<float> Noise(unsigned count, double amplitude = 0.5, std::uint32_t seed = 1) {
    std::vector<float> out(count);
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (unsigned i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = static_cast<float>(amplitude * ((state >> 8) / 8388608.0 - 1.0));
    }
    return out;
}

// A voice-like tone: harmonics of a gliding fundamental under a formant
// envelope that moves, plus a little noise.
inline std::vector<float> Voice(double rate, unsigned count, std::uint32_t seed = 7) {
    std::vector<float> out(count);
    std::vector<float> noise = Noise(count, 0.01, seed);
    double phase = 0.0;
    for (unsigned i = 0; i < count; ++i) {
        const double t = i / rate;
        const double f0 = 160.0 + 60.0 * std::sin(2.0 * kPi * 0.7 * t);
        const double formant = 700.0 + 400.0 * std::sin(2.0 * kPi * 0.3 * t);
        phase += 2.0 * kPi * f0 / rate;
        double s = 0.0;
        for (int h = 1; h <= 24; ++h) {
            const double f = h * f0;
            if (f > rate / 2.2) break;
            const double d = (f - formant) / 350.0;
            s += std::exp(-0.5 * d * d) * std::sin(h * phase) / std::sqrt(static_cast<double>(h));
        }
        out[i] = static_cast<float>(0.3 * s) + noise[i];
    }
    return out;
}

// Mean frequency of a signal from its rising zero crossings, each placed by
// linear interpolation between the samples around it.
inline double ZeroCrossingFrequency(const float* x, unsigned count, double rate) {
    double first = -1.0, last = -1.0;
    unsigned crossings = 0;
    for (unsigned i = 1; i < count; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double when = (i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
            if (crossings == 0) first = when;
            last = when;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * rate / (last - first);
}

// Energy of the DFT bins of x (one Hann-windowed frame) from bin `from` to
// bin `to` - 1.
inline double BandEnergy(const float* x, unsigned count, unsigned from, unsigned to) {
    double energy = 0.0;
    for (unsigned k = from; k < to; ++k) {
        double re = 0.0, im = 0.0;
        for (unsigned n = 0; n < count; ++n) {
            const double a = 2.0 * kPi * k * n / count;
            const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * n / count);
            re += w * x[n] * std::cos(a);
            im -= w * x[n] * std::sin(a);
        }
        energy += re * re + im * im;
    }
    return energy;
}

// Bursts of a tone of `harmonics` partials of f0 under Gaussian envelopes
// (standard deviation `sigma` seconds), centred at `centres` (sample
// indices), on silence.
inline std::vector<float> ToneBursts(double rate, unsigned count, const std::vector<double>& centres,
                                         double sigma = 0.03, double f0 = 210.0, int harmonics = 8) {
    std::vector<float> out(count, 0.0f);
    for (double centre : centres) {
        const double reach = 5.0 * sigma * rate;
        const unsigned from = centre > reach ? static_cast<unsigned>(centre - reach) : 0u;
        const unsigned to = static_cast<unsigned>(std::min<double>(count, centre + reach));
        for (unsigned i = from; i < to; ++i) {
            const double t = (i - centre) / rate;
            double s = 0.0;
            for (int h = 1; h <= harmonics && h * f0 < rate / 2.5; ++h)
                s += std::sin(2.0 * kPi * h * f0 * i / rate + 0.7 * h) / h;
            out[i] += static_cast<float>(0.25 * std::exp(-0.5 * t * t / (sigma * sigma)) * s);
        }
    }
    return out;
}

// Energy centroid of x over [from, to), as a sample position.
inline double EnergyCentroid(const std::vector<float>& x, unsigned from, unsigned to) {
    double energy = 0.0, moment = 0.0;
    for (unsigned i = from; i < to && i < x.size(); ++i) {
        const double e = double(x[i]) * x[i];
        energy += e;
        moment += e * i;
    }
    return energy > 0.0 ? moment / energy : 0.0;
}

// Delay of each burst: the shift of its energy centroid from input to
// output, each taken over `halfWidth` samples either side of the burst's
// centre (in the output: of the centre moved by `expected`).
inline std::vector<double> BurstDelays(const std::vector<float>& in, const std::vector<float>& out,
                                       const std::vector<double>& centres, unsigned halfWidth,
                                       unsigned expected) {
    std::vector<double> delays;
    for (double centre : centres) {
        const unsigned from = static_cast<unsigned>(centre) - halfWidth;
        const unsigned to = static_cast<unsigned>(centre) + halfWidth;
        delays.push_back(EnergyCentroid(out, from + expected, to + expected) - EnergyCentroid(in, from, to));
    }
    return delays;
}

}  // namespace enginetest
