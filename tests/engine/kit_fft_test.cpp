// Accuracy of the real FFT against double-precision references, for every
// supported size.

#include "engine/kit/fft.h"
#include "engine/kit/simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace quenlith::kit {
namespace {

using Cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// Worst error of a float result relative to the largest reference magnitude.
constexpr double kTolerance = 1e-6;

// Direct DFT of one bin, in double precision, with the exponent reduced
// modulo n so long transforms keep their accuracy.
Cd DirectBin(const std::vector<float>& x, unsigned k) {
    const unsigned n = static_cast<unsigned>(x.size());
    Cd sum = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned phase = static_cast<unsigned>((static_cast<unsigned long long>(k) * i) % n);
        sum += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * kPi * phase / n);
    }
    return sum;
}

// Recursive radix-2 complex FFT in double precision (sign -1: forward).
void ReferenceFft(std::vector<Cd>& a, int sign) {
    const size_t n = a.size();
    if (n == 1) return;
    std::vector<Cd> even(n / 2), odd(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        even[i] = a[2 * i];
        odd[i] = a[2 * i + 1];
    }
    ReferenceFft(even, sign);
    ReferenceFft(odd, sign);
    for (size_t k = 0; k < n / 2; ++k) {
        const Cd t = std::polar(1.0, sign * 2.0 * kPi * static_cast<double>(k) / n) * odd[k];
        a[k] = even[k] + t;
        a[k + n / 2] = even[k] - t;
    }
}

std::vector<Cd> ReferenceSpectrum(const std::vector<float>& x) {
    std::vector<Cd> a(x.begin(), x.end());
    ReferenceFft(a, -1);
    a.resize(x.size() / 2 + 1);
    return a;
}

std::vector<float> Noise(unsigned n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = dist(rng);
    return x;
}

double RelativeError(const std::vector<Complex32>& got, const std::vector<Cd>& want) {
    double worstError = 0.0, largest = 0.0;
    for (size_t k = 0; k < want.size(); ++k) {
        worstError = std::max(worstError, std::abs(Cd(got[k].re, got[k].im) - want[k]));
        largest = std::max(largest, std::abs(want[k]));
    }
    return worstError / largest;
}

class RealFftSizes : public ::testing::TestWithParam<int> {};

TEST_P(RealFftSizes, ForwardMatchesDoublePrecisionTransform) {
    const RealFft fft(GetParam());
    const unsigned n = fft.Size();
    const std::vector<float> x = Noise(n, 7u + n);
    std::vector<Complex32> spectrum(n / 2 + 1, Complex32{123.0f, 456.0f});
    fft.Forward(x.data(), spectrum.data());

    const std::vector<Cd> want = ReferenceSpectrum(x);
    EXPECT_LT(RelativeError(spectrum, want), kTolerance);
    EXPECT_EQ(spectrum[0].im, 0.0f);
    EXPECT_EQ(spectrum[n / 2].im, 0.0f);

    // The double-precision FFT itself is checked bin by bin against the
    // direct sum: all bins for short sizes, a spread of bins otherwise.
    const unsigned stride = n <= 1024 ? 1 : n / 64 + 1;
    for (unsigned k = 0; k <= n / 2; k += (k < 4 || k + 4 > n / 2) ? 1 : stride) {
        const Cd direct = DirectBin(x, k);
        EXPECT_NEAR(std::abs(direct - want[k]), 0.0, 1e-9 * n) << "bin " << k;
        EXPECT_LT(std::abs(Cd(spectrum[k].re, spectrum[k].im) - direct),
                  kTolerance * std::abs(want[0]) + kTolerance * n)
            << "bin " << k;
    }
}

TEST_P(RealFftSizes, InverseMatchesDoublePrecisionTransform) {
    const RealFft fft(GetParam());
    const unsigned n = fft.Size();
    // A spectrum of random bins with real DC and Nyquist bins is the spectrum
    // of a real signal; its inverse is checked against a double-precision
    // Hermitian inverse.
    const std::vector<float> re = Noise(n / 2 + 1, 11u + n), im = Noise(n / 2 + 1, 13u + n);
    std::vector<Complex32> spectrum(n / 2 + 1);
    for (unsigned k = 0; k <= n / 2; ++k) spectrum[k] = {re[k], im[k]};
    spectrum[0].im = 0.0f;
    spectrum[n / 2].im = 0.0f;

    std::vector<Cd> full(n);
    for (unsigned k = 0; k <= n / 2; ++k) {
        full[k] = Cd(spectrum[k].re, spectrum[k].im);
        if (k > 0 && k < n / 2) full[n - k] = std::conj(full[k]);
    }
    ReferenceFft(full, +1);

    std::vector<float> out(n, 99.0f);
    fft.Inverse(spectrum.data(), out.data());
    double worstError = 0.0, largest = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        const Cd want = full[i] / static_cast<double>(n);
        EXPECT_NEAR(want.imag(), 0.0, 1e-12);
        worstError = std::max(worstError, std::abs(out[i] - want.real()));
        largest = std::max(largest, std::abs(want.real()));
    }
    EXPECT_LT(worstError / largest, kTolerance);
}

TEST_P(RealFftSizes, RoundTripRestoresSignal) {
    const RealFft fft(GetParam());
    const unsigned n = fft.Size();
    const std::vector<float> x = Noise(n, 17u + n);
    std::vector<Complex32> spectrum(n / 2 + 1);
    std::vector<float> back(n);
    fft.Forward(x.data(), spectrum.data());
    fft.Inverse(spectrum.data(), back.data());
    double worst = 0.0;
    for (unsigned i = 0; i < n; ++i) worst = std::max(worst, std::abs(static_cast<double>(back[i]) - x[i]));
    EXPECT_LT(worst, kTolerance);
}

TEST_P(RealFftSizes, InverseIgnoresImaginaryPartsOfEdgeBins) {
    const RealFft fft(GetParam());
    const unsigned n = fft.Size();
    std::vector<Complex32> spectrum(n / 2 + 1);
    fft.Forward(Noise(n, 19u + n).data(), spectrum.data());
    std::vector<float> clean(n), dirty(n);
    fft.Inverse(spectrum.data(), clean.data());
    spectrum[0].im = 1000.0f;
    spectrum[n / 2].im = -3.5e7f;
    fft.Inverse(spectrum.data(), dirty.data());
    EXPECT_EQ(clean, dirty);
}

// Callers' buffers need no alignment beyond that of a float: the same
// transform from buffers shifted by one float gives the same result (to
// rounding: a backend may take another route for unaligned buffers).
TEST_P(RealFftSizes, ResultsDoNotDependOnBufferAlignment) {
    const RealFft fft(GetParam());
    const unsigned n = fft.Size();
    const std::vector<float> x = Noise(n, 29u + n);
    std::vector<Complex32> spectrum(n / 2 + 1);
    std::vector<float> back(n);
    fft.Forward(x.data(), spectrum.data());
    fft.Inverse(spectrum.data(), back.data());

    std::vector<float> shiftedIn(n + 1), shiftedSpectrum(n + 3), shiftedBack(n + 1);
    std::copy(x.begin(), x.end(), shiftedIn.begin() + 1);
    Complex32* bins = reinterpret_cast<Complex32*>(shiftedSpectrum.data() + 1);
    fft.Forward(shiftedIn.data() + 1, bins);
    fft.Inverse(bins, shiftedBack.data() + 1);

    const double largest = std::abs(Cd(spectrum[0].re, spectrum[0].im)) + std::sqrt(static_cast<double>(n)) * 4;
    for (unsigned k = 0; k <= n / 2; ++k) {
        ASSERT_NEAR(bins[k].re, spectrum[k].re, kTolerance * largest) << k;
        ASSERT_NEAR(bins[k].im, spectrum[k].im, kTolerance * largest) << k;
    }
    for (unsigned i = 0; i < n; ++i) ASSERT_NEAR(shiftedBack[i + 1], back[i], kTolerance) << i;
}

// The AVX2 kernels run the SSE2 kernels' operations in the same order: both
// levels give the same bits, forward and inverse, including a spectrum with
// nonzero imaginary parts at DC and Nyquist and shifted buffers.
TEST_P(RealFftSizes, EverySimdLevelGivesTheSameBits) {
#if QUENLITH_FFTW
    GTEST_SKIP() << "the FFTW backend has no levels of ours";
#endif
    if (!SimdLevelSupported(SimdLevel::kAvx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const SimdLevel before = CurrentSimdLevel();
    SetSimdLevel(SimdLevel::kSse2);
    const RealFft narrow(GetParam());
    SetSimdLevel(SimdLevel::kAvx2);
    const RealFft wide(GetParam());
    SetSimdLevel(before);

    const unsigned n = narrow.Size();
    std::vector<float> x = Noise(n + 1, 41u + n);
    std::vector<Complex32> a(n / 2 + 2), b(n / 2 + 2);
    narrow.Forward(x.data() + 1, a.data());
    wide.Forward(x.data() + 1, b.data() + 1);
    ASSERT_EQ(std::memcmp(a.data(), b.data() + 1, (n / 2 + 1) * sizeof(Complex32)), 0);

    for (unsigned k = 0; k <= n / 2; ++k) a[k] = {x[k], x[n - k]};  // edge imaginary parts set too
    std::vector<float> u(n), v(n + 1);
    narrow.Inverse(a.data(), u.data());
    wide.Inverse(a.data(), v.data() + 1);
    ASSERT_EQ(std::memcmp(u.data(), v.data() + 1, n * sizeof(float)), 0);
}

// A zero-padded frame: the transform that skips the zero half gives
// Forward's bins up to the sign of zeros (negative zeros among the samples),
// hence exactly Forward's |X|^2, at every SIMD level.
TEST_P(RealFftSizes, ForwardHalfZeroMatchesForward) {
    const SimdLevel before = CurrentSimdLevel();
    for (const SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2}) {
        if (!SimdLevelSupported(level)) continue;
        SetSimdLevel(level);
        const RealFft fft(GetParam());
        const unsigned n = fft.Size();
        std::vector<float> x = Noise(n, 53u + n);
        for (unsigned i = 0; i < n / 2; i += 7) x[i] = -0.0f;
        std::fill(x.begin() + n / 2, x.end(), 0.0f);
        std::vector<Complex32> full(n / 2 + 1), half(n / 2 + 1);
        fft.Forward(x.data(), full.data());
        fft.ForwardHalfZero(x.data(), half.data());
        for (unsigned k = 0; k <= n / 2; ++k) {
            ASSERT_EQ(half[k].re, full[k].re) << k;
            ASSERT_EQ(half[k].im, full[k].im) << k;
            const float a = full[k].re * full[k].re + full[k].im * full[k].im;
            const float b = half[k].re * half[k].re + half[k].im * half[k].im;
            ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << k;
        }
    }
    SetSimdLevel(before);
}

// The window and the half swap folded into the transform give the bits of
// forming the frame first, at every SIMD level.
TEST_P(RealFftSizes, ForwardWindowedSwapMatchesTheFormedFrame) {
    const SimdLevel before = CurrentSimdLevel();
    for (const SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2}) {
        if (!SimdLevelSupported(level)) continue;
        SetSimdLevel(level);
        const RealFft fft(GetParam());
        const unsigned n = fft.Size(), half = n / 2;
        const std::vector<float> x = Noise(n, 61u + n), w = Noise(n, 67u + n);
        std::vector<float> frame(n), scratch(n);
        for (unsigned j = 0; j < n; ++j) frame[j] = x[j ^ half] * w[j ^ half];
        std::vector<Complex32> expected(half + 1), actual(half + 1);
        fft.Forward(frame.data(), expected.data());
        fft.ForwardWindowedSwap(x.data(), w.data(), scratch.data(), actual.data());
        ASSERT_EQ(std::memcmp(expected.data(), actual.data(), (half + 1) * sizeof(Complex32)), 0)
            << static_cast<int>(level);
    }
    SetSimdLevel(before);
}

// The overlap-add folded into the inverse transform gives the bits of the
// inverse followed by the windowed additions, at every SIMD level.
TEST_P(RealFftSizes, InverseWindowedAddMatchesInverseThenAdd) {
    const SimdLevel before = CurrentSimdLevel();
    for (const SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2}) {
        if (!SimdLevelSupported(level)) continue;
        SetSimdLevel(level);
        const RealFft fft(GetParam());
        const unsigned n = fft.Size(), half = n / 2;
        const std::vector<float> x = Noise(n, 71u + n), w = Noise(n, 73u + n), start = Noise(n, 79u + n);
        std::vector<Complex32> bins(half + 1);
        fft.Forward(x.data(), bins.data());
        std::vector<float> frame(n), expected = start, actual = start, work(n);
        fft.Inverse(bins.data(), frame.data());
        for (unsigned j = 0; j < n; ++j) {
            const float product = frame[j ^ half] * w[j];
            expected[j] += product;
        }
        fft.InverseWindowedAdd(bins.data(), w.data(), work.data(), actual.data());
        ASSERT_EQ(std::memcmp(expected.data(), actual.data(), n * sizeof(float)), 0) << static_cast<int>(level);
    }
    SetSimdLevel(before);
}

INSTANTIATE_TEST_SUITE_P(AllOrders, RealFftSizes, ::testing::Range(kMinFftOrder, kMaxFftOrder + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "N" + std::to_string(1u << info.param);
                         });

// Known transforms, where the exact answer is plain.
TEST(RealFft, ImpulsesAndTonesGiveTheirExactSpectra) {
    const RealFft fft(6);
    const unsigned n = fft.Size();
    std::vector<float> x(n, 0.0f);
    std::vector<Complex32> spectrum(n / 2 + 1);

    x[0] = 1.0f;  // unit impulse at 0: every bin 1
    fft.Forward(x.data(), spectrum.data());
    for (const Complex32& bin : spectrum) {
        EXPECT_NEAR(bin.re, 1.0f, 1e-6f);
        EXPECT_NEAR(bin.im, 0.0f, 1e-6f);
    }

    for (unsigned i = 0; i < n; ++i) x[i] = std::cos(2.0 * kPi * 5 * i / n) + (i % 2 ? -0.5f : 0.5f);
    fft.Forward(x.data(), spectrum.data());  // cosine at bin 5 plus a Nyquist tone
    for (unsigned k = 0; k <= n / 2; ++k) {
        const float wantRe = k == 5 ? n / 2.0f : k == n / 2 ? n / 2.0f : 0.0f;
        EXPECT_NEAR(spectrum[k].re, wantRe, 1e-4f) << k;
        EXPECT_NEAR(spectrum[k].im, 0.0f, 1e-4f) << k;
    }
}

// An impulse at 1 gives X[k] = W^k, built from the split twiddles. At k = N/4
// the real part is +-cos(-pi/2 as a double) = +-6.123233995736766e-17, which a C library
// may return a few parts in a million off; the tables must hold the
// correctly rounded value on every build, or the builds' last bits part.
TEST(RealFft, QuarterTurnTwiddleIsCorrectlyRounded) {
    const float want = static_cast<float>(6.123233995736766e-17);
    for (int order = kMinFftOrder; order <= kMaxFftOrder; ++order) {
        const RealFft fft(order);
        const unsigned n = fft.Size();
        std::vector<float> x(n, 0.0f);
        std::vector<Complex32> spectrum(n / 2 + 1);
        x[1] = 1.0f;
        fft.Forward(x.data(), spectrum.data());
        EXPECT_EQ(std::fabs(spectrum[n / 4].re), want) << n;
        EXPECT_EQ(spectrum[n / 4].im, -1.0f) << n;
    }
}

TEST(RealFft, PlanIsMovableAndRejectsUnsupportedOrders) {
    RealFft a(5);
    RealFft b(std::move(a));
    EXPECT_EQ(b.Size(), 32u);
    EXPECT_EQ(b.Order(), 5);
    EXPECT_THROW(RealFft(kMinFftOrder - 1), std::invalid_argument);
    EXPECT_THROW(RealFft(kMaxFftOrder + 1), std::invalid_argument);
}

// One plan serves several threads at once, and plans of the same size made
// and destroyed elsewhere meanwhile do not disturb it: every plan owns its
// tables, nothing is cached process-wide.
TEST(RealFft, SharedPlanGivesIdenticalResultsOnConcurrentThreads) {
    const RealFft shared(11);
    const unsigned n = shared.Size();
    const std::vector<float> x = Noise(n, 23u);
    std::vector<Complex32> wantSpectrum(n / 2 + 1);
    std::vector<float> wantBack(n);
    shared.Forward(x.data(), wantSpectrum.data());
    shared.Inverse(wantSpectrum.data(), wantBack.data());

    constexpr int kThreads = 4;
    int mismatches[kThreads] = {};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<Complex32> spectrum(n / 2 + 1);
            std::vector<float> back(n);
            for (int round = 0; round < 200; ++round) {
                shared.Forward(x.data(), spectrum.data());
                shared.Inverse(spectrum.data(), back.data());
                for (unsigned k = 0; k <= n / 2; ++k)
                    if (spectrum[k].re != wantSpectrum[k].re || spectrum[k].im != wantSpectrum[k].im) ++mismatches[t];
                if (back != wantBack) ++mismatches[t];
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        RealFft other(11);  // same size, made and released while the workers run
        std::vector<Complex32> spectrum(n / 2 + 1);
        other.Forward(x.data(), spectrum.data());
    }
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace quenlith::kit
