// Channel engine throughput: seconds of audio per second of CPU, mono at
// 44100 Hz, over a voice-like tone whose pitch and formants move, for every
// pitch path with the timbre stage off (1.0) and working (1.25).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/CTsfMgr.h"

namespace {

constexpr unsigned kRate = 44100;
constexpr unsigned kBlock = 4096;  // samples per host call

const std::vector<float>& VoiceSignal() {
    static const std::vector<float> signal = [] {
        const unsigned count = kRate * 8;
        const double pi = 3.14159265358979323846;
        std::vector<float> out(count);
        double phase = 0.0;
        unsigned noise = 12345;
        for (unsigned i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / kRate;
            const double f0 = 150.0 + 70.0 * std::sin(2.0 * pi * 0.6 * t);
            const double formant1 = 650.0 + 300.0 * std::sin(2.0 * pi * 0.35 * t);
            const double formant2 = 1900.0 + 500.0 * std::sin(2.0 * pi * 0.23 * t + 1.0);
            phase += 2.0 * pi * f0 / kRate;
            double s = 0.0;
            for (int h = 1; f0 * h < 8000.0; ++h) {
                const double f = f0 * h;
                const double d1 = (f - formant1) / 200.0, d2 = (f - formant2) / 300.0;
                s += (std::exp(-0.5 * d1 * d1) + 0.5 * std::exp(-0.5 * d2 * d2) + 0.02) * std::sin(h * phase);
            }
            noise = noise * 1664525u + 1013904223u;
            out[i] = static_cast<float>(0.2 * s + 0.003 * ((noise >> 8) / 8388608.0 - 1.0));
        }
        return out;
    }();
    return signal;
}

void BM_Engine(benchmark::State& state) {
    const float pitch = static_cast<float>(state.range(0)) / 100.0f;
    const float timbre = static_cast<float>(state.range(1)) / 100.0f;
    const std::vector<float>& in = VoiceSignal();
    std::vector<float> out(kBlock);

    CTsfMgr engine;
    ITsfPreservedD* api = nullptr;
    engine.GetInterface(&api);
    api->SetPitch(pitch);
    api->SetSampleRate(kRate);
    api->SetTimbre(timbre);
    api->SetAdvancedTune(25);

    size_t position = 0;
    for (auto _ : state) {
        if (position + kBlock > in.size()) position = 0;
        api->Process(&in[position], out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        position += kBlock;
    }
    // Seconds of audio per second of CPU time: the real-time factor.
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kBlock) / kRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(engine.IsVocoderPath() ? "vocoder" : "splice");
}

BENCHMARK(BM_Engine)
    ->ArgNames({"pitch%", "timbre%"})
    ->ArgsProduct({{50, 70, 100, 150, 200}, {100, 125}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
