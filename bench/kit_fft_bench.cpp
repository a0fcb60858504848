// Real FFT speed: the built-in plan against FFTW (single precision,
// r2c / c2r, FFTW_MEASURE), both planned outside the timed loop.

#include "engine/kit/fft.h"
#include "engine/kit/vector_ops.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#if QUENLITH_BENCH_FFTW
#include <fftw3.h>
#endif

namespace {

using quenlith::kit::Complex32;
using quenlith::kit::RealFft;

std::vector<float> Signal(unsigned n) {
    std::vector<float> x(n);
    for (unsigned i = 0; i < n; ++i)
        x[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * i % 1000)) + 0.25f * std::cos(0.3f * i);
    return x;
}

int OrderOf(int64_t n) {
    int order = 0;
    while ((int64_t{1} << order) < n) ++order;
    return order;
}

void BM_KitForward(benchmark::State& state) {
    const RealFft fft(OrderOf(state.range(0)));
    const std::vector<float> x = Signal(fft.Size());
    std::vector<Complex32> spectrum(fft.Size() / 2 + 1);
    for (auto _ : state) {
        fft.Forward(x.data(), spectrum.data());
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
    }
}

void BM_KitInverse(benchmark::State& state) {
    const RealFft fft(OrderOf(state.range(0)));
    std::vector<Complex32> spectrum(fft.Size() / 2 + 1);
    fft.Forward(Signal(fft.Size()).data(), spectrum.data());
    std::vector<float> out(fft.Size());
    for (auto _ : state) {
        fft.Inverse(spectrum.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_KitForward)->Arg(512)->Arg(2048)->Arg(8192);
BENCHMARK(BM_KitInverse)->Arg(512)->Arg(2048)->Arg(8192);

#if QUENLITH_BENCH_FFTW
void BM_FftwForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<float> x = Signal(static_cast<unsigned>(n));
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
}

void BM_FftwInverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    float* in = fftwf_alloc_real(n);
    float* out = fftwf_alloc_real(n);
    fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, in, spectrum, FFTW_MEASURE);
    // c2r may overwrite its input unless told not to; ours keeps it, so
    // FFTW is asked to keep it too.
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, spectrum, out, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    const std::vector<float> x = Signal(static_cast<unsigned>(n));
    std::copy(x.begin(), x.end(), in);
    fftwf_execute(forward);
    for (auto _ : state) {
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(inverse);
    fftwf_destroy_plan(forward);
    fftwf_free(spectrum);
    fftwf_free(out);
    fftwf_free(in);
}

BENCHMARK(BM_FftwForward)->Arg(512)->Arg(2048)->Arg(8192);
BENCHMARK(BM_FftwInverse)->Arg(512)->Arg(2048)->Arg(8192);
#endif

}  // namespace

namespace {

// Per-frame kit operations of the phase vocoder at its largest frame
// (2048 points, 1025 bins).
using PolarToCartFunction = void (*)(const float*, const float*, Complex32*, unsigned);

// Phases within [-pi, pi], as the vocoder's synthesis phases are.
template <PolarToCartFunction convert>
void BM_PolarToCart(benchmark::State& state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    std::vector<float> mag(n), phase(n);
    for (unsigned i = 0; i < n; ++i) {
        mag[i] = 0.5f + 0.001f * i;
        phase[i] = -3.1f + 6.2f * static_cast<float>(i) / n;
    }
    std::vector<Complex32> bins(n);
    for (auto _ : state) {
        convert(mag.data(), phase.data(), bins.data(), n);
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
}

void BM_KitPolarToCart(benchmark::State& state) { BM_PolarToCart<quenlith::kit::PolarToCart>(state); }
void BM_KitPolarToCartWrapped(benchmark::State& state) {
    BM_PolarToCart<quenlith::kit::PolarToCartWrapped>(state);
}

void BM_KitComplexMag(benchmark::State& state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    std::vector<Complex32> bins(n);
    for (unsigned i = 0; i < n; ++i) bins[i] = {0.3f * i, 1.0f - 0.2f * i};
    std::vector<float> mag(n);
    for (auto _ : state) {
        quenlith::kit::ComplexMag(bins.data(), mag.data(), n);
        benchmark::DoNotOptimize(mag.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_KitPolarToCart)->Arg(1025);
BENCHMARK(BM_KitPolarToCartWrapped)->Arg(1025);
BENCHMARK(BM_KitComplexMag)->Arg(1025);

}  // namespace
