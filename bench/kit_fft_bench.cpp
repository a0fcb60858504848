// Real FFT speed: the built-in plan against FFTW (single precision,
// r2c / c2r, FFTW_MEASURE), both planned outside the timed loop.

#include "engine/CTempoPSP.h"
#include "engine/kit/fft.h"
#include "engine/kit/simd.h"
#include "engine/kit/vector_ops.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#if QUENLITH_BENCH_FFTW
#include <fftw3.h>
#endif

namespace {

using quenlith::kit::Complex32;
using quenlith::kit::RealFft;
using quenlith::kit::SimdLevel;

// The SIMD level a benchmark's last argument names (0: SSE2, 1: AVX2); a
// level the processor lacks is reported and skipped.
bool UseLevel(benchmark::State& state, int64_t arg) {
    // Zero picks SSE2; a nonzero argument picks AVX2.
    const SimdLevel level = arg == 0 ? SimdLevel::kSse2 : SimdLevel::kAvx2;
    if (!quenlith::kit::SimdLevelSupported(level)) {
        // SkipWithError only marks the run as failed and does not leave the function, so callers
        // must return at once on false.
        state.SkipWithError("SIMD level not supported on this processor");
        return false;
    }
    // This has to come before a RealFft is constructed, since plans read the level when they are
    // made; that is why the benchmarks call UseLevel first.
    quenlith::kit::SetSimdLevel(level);
    return true;
}

// The same mapping as in UseLevel, for kernels that take the level as a parameter. It does not
// check support, so call it only after UseLevel has returned true.
SimdLevel LevelOf(int64_t arg) { return arg == 0 ? SimdLevel::kSse2 : SimdLevel::kAvx2; }

// A repeatable test signal, at most 0.75 in magnitude, so that both libraries transform the same
// samples. The squared index sweeps the first term's argument and wraps at 1000: i = 40 gives 1600
// % 1000 = 600, hence sin(6.0).
std::vector<float> Signal(unsigned n) {
    std::vector<float> x(n);
    for (unsigned i = 0; i < n; ++i)
        x[i] = 0.5f * std::sin(0.01f * static_cast<float>(i * i % 1000)) + 0.25f * std::cos(0.3f * i);
    return x;
}

// Finds the smallest order with 2^order >= n: 512 gives 9, 600 would give 10, and n <= 1 gives 0.
// BM_KitVsFftw sizes its buffers from n itself, so the sizes registered there must stay powers of
// two.
int OrderOf(int64_t n) {
    int order = 0;
    while ((int64_t{1} << order) < n) ++order;
    return order;
}

void BM_KitForward(benchmark::State& state) {
    if (!UseLevel(state, state.range(1))) return;
    const RealFft fft(OrderOf(state.range(0)));
    const std::vector<float> x = Signal(fft.Size());
    // A real signal's spectrum is conjugate symmetric, so Size() / 2 + 1 bins hold all of it: 257
    // for 512 points.
    std::vector<Complex32> spectrum(fft.Size() / 2 + 1);
    for (auto _ : state) {
        fft.Forward(x.data(), spectrum.data());
        // The result is never read, so these two calls make the compiler treat it as used and keep
        // the transform in the loop.
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::ClobberMemory();
    }
}

void BM_KitInverse(benchmark::State& state) {
    if (!UseLevel(state, state.range(1))) return;
    const RealFft fft(OrderOf(state.range(0)));
    std::vector<Complex32> spectrum(fft.Size() / 2 + 1);
    // The temporary from Signal lives until the end of this statement, long enough for Forward to
    // read it.
    fft.Forward(Signal(fft.Size()).data(), spectrum.data());
    std::vector<float> out(fft.Size());
    for (auto _ : state) {
        fft.Inverse(spectrum.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_KitForward)->ArgNames({"n", "avx2"})->ArgsProduct({{512, 2048, 8192}, {0, 1}});
BENCHMARK(BM_KitInverse)->ArgNames({"n", "avx2"})->ArgsProduct({{512, 2048, 8192}, {0, 1}});

#if QUENLITH_BENCH_FFTW
void BM_FftwForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    float* in = fftwf_alloc_real(n);
    fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    // FFTW_MEASURE overwrites the arrays while planning, so the signal is copied in only once the
    // plan exists.
    const std::vector<float> x = Signal(static_cast<unsigned>(n));
    std::copy(x.begin(), x.end(), in);
    for (auto _ : state) {
        // The plan is bound to the arrays it was made with, so in and out must outlive it and are
        // freed after it.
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
    // Fills the spectrum the timed loop reads. It must follow both plannings, because making the
    // inverse plan also writes over the spectrum.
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

// Kit against FFTW in one loop, transform by transform, so that both see the
// same machine state: the counters are kit time / FFTW time per direction
// (the kit at the best level this processor has).
void BM_KitVsFftw(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int n = static_cast<int>(state.range(0));
    quenlith::kit::SetSimdLevel(SimdLevel::kAvx2);
    const RealFft fft(OrderOf(n));
    float* in = fftwf_alloc_real(n);
    float* out = fftwf_alloc_real(n);
    fftwf_complex* spectrum = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, in, spectrum, FFTW_MEASURE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, spectrum, out, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    const std::vector<float> x = Signal(static_cast<unsigned>(n));
    std::copy(x.begin(), x.end(), in);
    std::vector<Complex32> bins(n / 2 + 1);
    std::vector<float> back(n);
    // Each clock reading pair covers 16 transforms, which keeps the cost of reading the clock
    // small against the short sizes.
    constexpr int kRounds = 16;
    Clock::duration kitForward{}, kitInverse{}, fftwForward{}, fftwInverse{};
    for (auto _ : state) {
        // Five readings bound four adjacent intervals, so work added between them is charged to
        // one of the libraries. The forward rounds must precede the inverse ones: they fill bins
        // and spectrum, which nothing fills before the loop.
        Clock::time_point t0 = Clock::now();
        for (int r = 0; r < kRounds; ++r) fft.Forward(x.data(), bins.data());
        Clock::time_point t1 = Clock::now();
        for (int r = 0; r < kRounds; ++r) fftwf_execute(forward);
        Clock::time_point t2 = Clock::now();
        for (int r = 0; r < kRounds; ++r) fft.Inverse(bins.data(), back.data());
        Clock::time_point t3 = Clock::now();
        for (int r = 0; r < kRounds; ++r) fftwf_execute(inverse);
        Clock::time_point t4 = Clock::now();
        benchmark::DoNotOptimize(bins.data());
        benchmark::DoNotOptimize(back.data());
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        kitForward += t1 - t0;
        fftwForward += t2 - t1;
        kitInverse += t3 - t2;
        fftwInverse += t4 - t3;
    }
    // Below 1 the kit is faster: 300 ticks against 400 gives 0.75. The cast makes this a
    // floating-point division of the tick counts.
    state.counters["fwd_kit/fftw"] = static_cast<double>(kitForward.count()) / fftwForward.count();
    state.counters["inv_kit/fftw"] = static_cast<double>(kitInverse.count()) / fftwInverse.count();
    fftwf_destroy_plan(inverse);
    fftwf_destroy_plan(forward);
    fftwf_free(spectrum);
    fftwf_free(out);
    fftwf_free(in);
}

BENCHMARK(BM_KitVsFftw)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Arg(8192);
#endif

}  // namespace

namespace {

// Per-frame kit operations of the phase vocoder at its largest frame
// (2048 points, 1025 bins), per SIMD level.
template <bool kWrapped>
void BM_PolarToCart(benchmark::State& state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    if (!UseLevel(state, state.range(1))) return;
    const SimdLevel level = LevelOf(state.range(1));
    std::vector<float> mag(n), phase(n);
    // Magnitudes run from 0.5 to about 1.52 and phases from -3.1 to just under 3.1, so the phases
    // stay within -pi..pi for the wrapped variant.
    for (unsigned i = 0; i < n; ++i) {
        mag[i] = 0.5f + 0.001f * i;
        phase[i] = -3.1f + 6.2f * static_cast<float>(i) / n;
    }
    std::vector<Complex32> bins(n);
    for (auto _ : state) {
        // kWrapped is a template constant, so the choice costs nothing in the loop. The plain
        // variant takes no level.
        if (kWrapped)
            quenlith::kit::PolarToCartWrapped(mag.data(), phase.data(), bins.data(), n, level);
        else
            quenlith::kit::PolarToCart(mag.data(), phase.data(), bins.data(), n);
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
}

void BM_KitPolarToCart(benchmark::State& state) { BM_PolarToCart<false>(state); }
void BM_KitPolarToCartWrapped(benchmark::State& state) { BM_PolarToCart<true>(state); }

void BM_KitComplexMag(benchmark::State& state) {
    const unsigned n = static_cast<unsigned>(state.range(0));
    if (!UseLevel(state, state.range(1))) return;
    const SimdLevel level = LevelOf(state.range(1));
    std::vector<Complex32> bins(n);
    // The two parts reach zero at different bins (i = 0 and i = 5), so no bin has zero magnitude.
    for (unsigned i = 0; i < n; ++i) bins[i] = {0.3f * i, 1.0f - 0.2f * i};
    std::vector<float> mag(n);
    for (auto _ : state) {
        quenlith::kit::Magnitudes(bins.data(), mag.data(), n, level);
        benchmark::DoNotOptimize(mag.data());
        benchmark::ClobberMemory();
    }
}

// The phase vocoder's per-bin work of one frame (1025 bins, pitch 1.5 hop),
// as CTempoPSP::Process runs it: magnitudes, phases, phase advance, polar
// conversion; the spectrum turns from one run to the next, as it would.
void BM_VocoderBins(benchmark::State& state) {
    constexpr unsigned n = 1025, hop = 340;
    if (!UseLevel(state, state.range(0))) return;
    const SimdLevel level = LevelOf(state.range(0));
    std::vector<Complex32> bins(n);
    std::vector<float> mag(n), phase(n), previous(n), expected(n), synthesis(n);
    const std::vector<float> x = Signal(2 * n);
    for (unsigned i = 0; i < n; ++i) {
        // Consecutive samples serve as real and imaginary parts, hence the 2 * n samples; no
        // transform is run here.
        bins[i] = {x[2 * i], x[2 * i + 1]};
        // The phase bin i's centre frequency gains over one hop, 2 pi * hop * i / 2048, left
        // unwrapped: about 1.04 for bin 1 and about 1068 for bin 1024.
        expected[i] = static_cast<float>(hop * 2.0 * 3.14159265358979323846 * i / 2048);
    }
    // Synthesis hop over analysis hop, 512 / 340, about 1.506.
    const float ratio = 512.0f / hop;
    for (auto _ : state) {
        // The order matters: ComputePhases is handed the magnitudes, AdvancePhases the phases, and
        // the last step writes over bins, which become the next run's input.
        quenlith::kit::Magnitudes(bins.data(), mag.data(), n, level);
        CTempoPSP::ComputePhases(bins.data(), phase.data(), mag.data(), n, level);
        CTempoPSP::AdvancePhases(phase.data(), previous.data(), expected.data(), ratio, synthesis.data(), n, level);
        quenlith::kit::PolarToCartWrapped(mag.data(), synthesis.data(), bins.data(), n, level);
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
}

// The second argument is still needed because UseLevel reads range(1); one level is enough as
// PolarToCart is not given one.
BENCHMARK(BM_KitPolarToCart)->Args({1025, 0});
BENCHMARK(BM_KitPolarToCartWrapped)->ArgNames({"n", "avx2"})->ArgsProduct({{1025}, {0, 1}});
BENCHMARK(BM_KitComplexMag)->ArgNames({"n", "avx2"})->ArgsProduct({{1025}, {0, 1}});
// The bin count is fixed here, so the level is the first argument, not the second as in the
// others.
BENCHMARK(BM_VocoderBins)->ArgNames({"avx2"})->Args({0})->Args({1});

}  // namespace
