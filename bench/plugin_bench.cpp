// The plug-ins' real-time processor against the bare channel engine: the
// cost per channel of one host block of 64, 256 or 1024 samples, mono at
// 44100 Hz, pitch 70 % (splice path) and 150 % (vocoder path), timbre 125 %.
// The processor adds the constant-latency delay line, the input clean-up
// and the control reading on top of the engine's work.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/CTsfMgr.h"
#include "plugin/realtime_processor.h"

namespace {

constexpr unsigned kRate = 44100;

const std::vector<float>& Tone() {
    static const std::vector<float> signal = [] {
        std::vector<float> out(kRate * 4);
        double phase = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const double t = double(i) / kRate;
            phase += 2.0 * 3.14159265358979323846 * (150.0 + 50.0 * std::sin(2.0 * 3.14159265358979323846 * 0.5 * t)) / kRate;
            double s = 0.0;
            for (int h = 1; h <= 30; ++h) s += std::sin(h * phase) / h;
            out[i] = static_cast<float>(0.2 * s);
        }
        return out;
    }();
    return signal;
}

// A worker that is never needed: the settings do not move.
class NoWorker final : public quenlith::PrepareScheduler {
public:
    bool Schedule(const quenlith::PrepareJob&) noexcept override { return false; }
};

// Slider values for the factors.
int Slider(int percent) { return percent <= 100 ? 2 * (percent - 100) : percent - 100; }

void SetRealtime(benchmark::State& state, unsigned block) {
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(block) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PluginBlock(benchmark::State& state) {
    const auto block = static_cast<unsigned>(state.range(0));
    quenlith::ControlValues controls;
    controls.pitch = static_cast<float>(Slider(static_cast<int>(state.range(1))));
    controls.timbre = 25.0f;
    quenlith::RealtimeProcessor processor(1, kRate);
    processor.Reset(controls);
    NoWorker worker;
    const std::vector<float>& in = Tone();
    std::vector<float> out(block);
    std::size_t position = 0;
    for (auto _ : state) {
        if (position + block > in.size()) position = 0;
        const float* input = &in[position];
        float* output = out.data();
        processor.Process(&input, &output, block, controls, worker);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        position += block;
    }
    SetRealtime(state, block);
}

void BM_EngineBlock(benchmark::State& state) {
    const auto block = static_cast<unsigned>(state.range(0));
    CTsfMgr engine;
    ITsfPreservedD* api = nullptr;
    engine.GetInterface(&api);
    api->SetPitch(static_cast<float>(state.range(1)) / 100.0f);
    api->SetSampleRate(kRate);
    api->SetTimbre(1.25f);
    api->SetAdvancedTune(25);
    const std::vector<float>& in = Tone();
    std::vector<float> out(block);
    std::size_t position = 0;
    for (auto _ : state) {
        if (position + block > in.size()) position = 0;
        api->Process(&in[position], out.data(), block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        position += block;
    }
    SetRealtime(state, block);
}

BENCHMARK(BM_PluginBlock)->ArgNames({"block", "pitch%"})->ArgsProduct({{64, 256, 1024}, {70, 150}});
BENCHMARK(BM_EngineBlock)->ArgNames({"block", "pitch%"})->ArgsProduct({{64, 256, 1024}, {70, 150}});

}  // namespace
