// Channel engine throughput: seconds of audio per second of CPU, mono at
// 44100 Hz, over a voice-like tone whose pitch and formants move, for every
// pitch path with the timbre stage off (1.0) and working (1.25), at each SIMD
// level; and the engine against the time FFTW needs for exactly the
// transforms the engine makes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/CTsfMgr.h"
#include "engine/kit/simd.h"

#if QUENLITH_BENCH_FFTW
#include <fftw3.h>
#endif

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

void Configure(CTsfMgr& engine, ITsfPreservedD*& api, float pitch, float timbre) {
    engine.GetInterface(&api);
    api->SetPitch(pitch);
    api->SetSampleRate(kRate);
    api->SetTimbre(timbre);
    api->SetAdvancedTune(25);
}

// The timed loop of BM_Engine and BM_EnginePrecise: the voice through a
// configured engine, block after block.
void TimeEngine(benchmark::State& state, CTsfMgr& engine, ITsfPreservedD* api) {
    const std::vector<float>& in = VoiceSignal();
    std::vector<float> out(kBlock);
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

void BM_Engine(benchmark::State& state) {
    const float pitch = static_cast<float>(state.range(0)) / 100.0f;
    const float timbre = static_cast<float>(state.range(1)) / 100.0f;
    const auto level = state.range(2) == 0 ? quenlith::kit::SimdLevel::kSse2 : quenlith::kit::SimdLevel::kAvx2;
    if (!quenlith::kit::SimdLevelSupported(level)) {
        state.SkipWithError("SIMD level not supported on this processor");
        return;
    }
    quenlith::kit::SetSimdLevel(level);  // read by the plans the engine makes
    CTsfMgr engine;
    ITsfPreservedD* api = nullptr;
    Configure(engine, api, pitch, timbre);
    TimeEngine(state, engine, api);
}

BENCHMARK(BM_Engine)
    ->ArgNames({"pitch%", "timbre%", "avx2"})
    ->ArgsProduct({{50, 70, 100, 150, 200}, {100, 125}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The precise timbre mode with keep formants (and a timbre factor on top at
// pitch 1), at the processor's best SIMD level.
void BM_EnginePrecise(benchmark::State& state) {
    const float pitch = static_cast<float>(state.range(0)) / 100.0f;
    const float timbre = static_cast<float>(state.range(1)) / 100.0f;
    quenlith::kit::SetSimdLevel(quenlith::kit::SimdLevel::kAvx2);
    const std::vector<float>& in = VoiceSignal();
    std::vector<float> out(kBlock);
    CTsfMgr engine;
    ITsfPreservedD* api = nullptr;
    Configure(engine, api, pitch, timbre);
    engine.SetTimbreMode(CTsfMgr::TimbreMode::kPrecise);
    engine.SetKeepFormants(true);
    size_t position = 0;
    for (auto _ : state) {
        if (position + kBlock > in.size()) position = 0;
        api->Process(&in[position], out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        position += kBlock;
    }
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(kBlock) / kRate,
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(engine.IsVocoderPath() ? "vocoder" : "splice");
}

BENCHMARK(BM_EnginePrecise)
    ->ArgNames({"pitch%", "timbre%"})
    ->Args({100, 120})
    ->Args({75, 100})
    ->Args({150, 100})
    ->Args({200, 100})
    ->Unit(benchmark::kMicrosecond);

// Both SIMD levels side by side on a shared machine: every pass runs fresh
// SSE2 and AVX2 engines over the same 64 blocks, block by block in turn, and
// each block keeps its fastest time over the passes; the counters are the
// real-time factors of those sums. Slower than BM_Engine, but it shrugs off
// other jobs' load, which only ever adds time.
void BM_EngineLevels(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    namespace kit = quenlith::kit;
    const float pitch = static_cast<float>(state.range(0)) / 100.0f;
    const float timbre = static_cast<float>(state.range(1)) / 100.0f;
    const bool wide = kit::SimdLevelSupported(kit::SimdLevel::kAvx2);
    const std::vector<float>& in = VoiceSignal();
    constexpr unsigned kBlocks = 64;
    std::vector<float> out(kBlock);
    std::vector<double> fastest[2] = {std::vector<double>(kBlocks, 1e30), std::vector<double>(kBlocks, 1e30)};
    for (auto _ : state) {
        CTsfMgr engines[2];
        ITsfPreservedD* api[2] = {nullptr, nullptr};
        for (int level = 0; level < 2; ++level) {
            kit::SetSimdLevel(level == 0 || !wide ? kit::SimdLevel::kSse2 : kit::SimdLevel::kAvx2);
            Configure(engines[level], api[level], pitch, timbre);
        }
        for (unsigned b = 0; b < kBlocks; ++b) {
            for (int level = 0; level < 2; ++level) {
                const Clock::time_point t0 = Clock::now();
                api[level]->Process(&in[static_cast<size_t>(b) * kBlock], out.data(), kBlock);
                const Clock::time_point t1 = Clock::now();
                benchmark::DoNotOptimize(out.data());
                fastest[level][b] = std::min(fastest[level][b], std::chrono::duration<double>(t1 - t0).count());
            }
        }
    }
    const double audio = static_cast<double>(kBlock) * kBlocks / kRate;
    double sum[2] = {0.0, 0.0};
    for (int level = 0; level < 2; ++level)
        for (double t : fastest[level]) sum[level] += t;
    state.counters["sse2_x_rt"] = audio / sum[0];
    if (wide) state.counters["avx2_x_rt"] = audio / sum[1];
}

BENCHMARK(BM_EngineLevels)
    ->ArgNames({"pitch%", "timbre%"})
    ->ArgsProduct({{50, 70, 100, 150, 200}, {100, 125}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

#if QUENLITH_BENCH_FFTW
// The engine on the vocoder path with the timbre stage working, against
// FFTW doing exactly the engine's transforms for the same audio: the
// vocoder's forward and inverse transform every analysis hop, the timbre
// stage's two forward and inverse transforms every block. Both run in the
// same loop, block by block, so that they see the same machine; the counter
// engine/fftw is the engine's time over FFTW's.
void BM_EngineVsFftwFloor(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const float pitch = static_cast<float>(state.range(0)) / 100.0f;
    const float timbre = static_cast<float>(state.range(1)) / 100.0f;
    quenlith::kit::SetSimdLevel(quenlith::kit::SimdLevel::kAvx2);
    const std::vector<float>& in = VoiceSignal();
    std::vector<float> out(kBlock);
    CTsfMgr engine;
    ITsfPreservedD* api = nullptr;
    Configure(engine, api, pitch, timbre);
    const unsigned hop = engine.IsVocoderPath() ? engine.BlockLength() : 0;
    const int b = static_cast<int>(engine.TempoPSP().TransformSize());
    const unsigned m = engine.TimbreBlockLength();
    const bool timbreWorks = std::fabs(timbre - 1.0f) >= 0.01f;

    float* real = fftwf_alloc_real(2 * (b > static_cast<int>(m) ? b : m));
    fftwf_complex* bins = fftwf_alloc_complex((b > static_cast<int>(m) ? b : m) / 2 + 1);
    fftwf_plan vf = fftwf_plan_dft_r2c_1d(b, real, bins, FFTW_MEASURE);
    fftwf_plan vi = fftwf_plan_dft_c2r_1d(b, bins, real, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    fftwf_plan tf = fftwf_plan_dft_r2c_1d(static_cast<int>(m), real, bins, FFTW_MEASURE);
    fftwf_plan ti = fftwf_plan_dft_c2r_1d(static_cast<int>(m), bins, real, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    for (int i = 0; i < b; ++i) real[i] = in[i];

    Clock::duration engineTime{}, fftwTime{};
    unsigned vocoderPending = 0, timbrePending = 0;
    size_t position = 0;
    for (auto _ : state) {
        if (position + kBlock > in.size()) position = 0;
        const Clock::time_point t0 = Clock::now();
        api->Process(&in[position], out.data(), kBlock);
        const Clock::time_point t1 = Clock::now();
        if (hop > 0) {
            for (vocoderPending += kBlock; vocoderPending >= hop; vocoderPending -= hop) {
                fftwf_execute(vf);
                fftwf_execute(vi);
            }
        }
        if (timbreWorks) {
            for (timbrePending += kBlock; timbrePending >= m; timbrePending -= m) {
                for (int frame = 0; frame < 2; ++frame) {
                    fftwf_execute(tf);
                    fftwf_execute(ti);
                }
            }
        }
        const Clock::time_point t2 = Clock::now();
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(real);
        benchmark::ClobberMemory();
        engineTime += t1 - t0;
        fftwTime += t2 - t1;
        position += kBlock;
    }
    const double audio = static_cast<double>(kBlock) * state.iterations() / kRate;
    state.counters["engine_x_rt"] = audio / std::chrono::duration<double>(engineTime).count();
    state.counters["fftw_x_rt"] = audio / std::chrono::duration<double>(fftwTime).count();
    state.counters["engine/fftw"] = static_cast<double>(engineTime.count()) / fftwTime.count();
    fftwf_destroy_plan(ti);
    fftwf_destroy_plan(tf);
    fftwf_destroy_plan(vi);
    fftwf_destroy_plan(vf);
    fftwf_free(bins);
    fftwf_free(real);
}

BENCHMARK(BM_EngineVsFftwFloor)
    ->ArgNames({"pitch%", "timbre%"})
    ->ArgsProduct({{150, 200}, {125}})
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
