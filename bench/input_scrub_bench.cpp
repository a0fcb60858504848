// The stream driver's input scrub over one host block, against the plain
// per-sample finiteness test it replaced (which did not limit the level).

#include "plugin/input_scrub.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

std::vector<float> Block(unsigned n) {
    std::vector<float> x(n);
    for (unsigned i = 0; i < n; ++i) x[i] = 0.8f * std::sin(0.05f * static_cast<float>(i));
    return x;
}

void BM_ScrubInput(benchmark::State& state) {
    std::vector<float> x = Block(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        quenlith::ScrubInput(x.data(), static_cast<uint32_t>(x.size()));
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScrubInput)->Arg(1024);

void BM_ScrubInputFinitenessOnly(benchmark::State& state) {
    std::vector<float> x = Block(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        for (float& sample : x)
            if (!std::isfinite(sample)) sample = 0.0f;
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScrubInputFinitenessOnly)->Arg(1024);

}  // namespace
