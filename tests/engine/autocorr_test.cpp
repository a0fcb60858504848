// Autocorrelation: values against the direct sum, the best lag and its
// refined multiples, and the buffer classes.

#include "engine/CAutoCorr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_signals.h"

namespace {

std::vector<unsigned> Periods(CAutoCorr& ac, const std::vector<float>& x, unsigned maxLag,
                              unsigned minLag) {
    unsigned* lags = nullptr;
    const unsigned n = ac.FindPeriods(x.data(), static_cast<unsigned>(x.size()), maxLag, minLag, &lags);
    return std::vector<unsigned>(lags, lags + n);
}

TEST(CAutoCorr, MatchesTheDirectSumAndIsZeroBeyondTheInput) {
    const std::vector<float> x = enginetest::Noise(700, 0.5, 3);
    CAutoCorr ac;
    ac.Correlate(x.data(), 700);
    ASSERT_EQ(ac.LagCount(), 2048u);
    const float* r = ac.Lags();
    double energy = 0.0;
    for (float v : x) energy += double(v) * v;
    for (unsigned k = 0; k < 700; ++k) {
        double direct = 0.0;
        for (unsigned n = 0; n + k < 700; ++n) direct += double(x[n]) * x[n + k];
        ASSERT_NEAR(r[k], direct, 2e-5 * energy) << k;
        if (k > 0) {
            ASSERT_NEAR(r[2048 - k], direct, 2e-5 * energy) << k;  // mirrored
        }
    }
    for (unsigned k = 700; k <= 2048 - 700; ++k) ASSERT_NEAR(r[k], 0.0, 2e-5 * energy) << k;
}

// A shorter input after a longer one of the same length class leaves no
// samples of the longer one in the padding.
TEST(CAutoCorr, ShorterInputAfterLongerGivesTheFreshResult) {
    const std::vector<float> x = enginetest::Noise(700, 0.5, 5);
    const std::vector<float> y = enginetest::Noise(600, 0.5, 6);
    CAutoCorr reused, fresh;
    reused.Correlate(x.data(), 700);
    reused.Correlate(y.data(), 600);
    fresh.Correlate(y.data(), 600);
    ASSERT_EQ(reused.LagCount(), fresh.LagCount());
    EXPECT_EQ(std::memcmp(reused.Lags(), fresh.Lags(), fresh.LagCount() * sizeof(float)), 0);
}

TEST(CAutoCorr, ImpulseTrainGivesThePeriodAndItsMultiples) {
    std::vector<float> x(1000, 0.0f);
    for (unsigned i = 0; i < 1000; i += 100) x[i] = 1.0f;
    CAutoCorr ac;
    EXPECT_EQ(Periods(ac, x, 400, 20), (std::vector<unsigned>{100, 200, 300, 400}));
    // maxLag below twice the period: the period alone.
    EXPECT_EQ(Periods(ac, x, 199, 20), (std::vector<unsigned>{100}));
}

TEST(CAutoCorr, SilenceGivesTheMinimumLagAndWindowStarts) {
    // Every value is exactly 0: each maximum is a tie that the first lag of
    // its range wins.
    const std::vector<float> x(1000, 0.0f);
    CAutoCorr ac;
    // P = 20, n = 100 / 20 = 5; window i starts at 20 i + 10.
    EXPECT_EQ(Periods(ac, x, 100, 20), (std::vector<unsigned>{20, 30, 50, 70, 90}));
}

TEST(CAutoCorr, BuffersFollowTheLengthClass) {
    const std::vector<float> x = enginetest::Noise(1025);
    CAutoCorr ac;
    ac.Correlate(x.data(), 1000);
    const float* first = ac.Lags();
    EXPECT_EQ(ac.Order(), 11);
    ac.Correlate(x.data(), 1024);
    EXPECT_EQ(ac.Order(), 11);
    EXPECT_EQ(ac.Lags(), first);  // shared
    ac.Correlate(x.data(), 1025);
    EXPECT_EQ(ac.Order(), 12);
    EXPECT_EQ(ac.LagCount(), 4096u);
}

TEST(CAutoCorr, RefinementWindowsStayInsideTheLagArray) {
    // 100 samples: a lag array of 256. A maximum lag far beyond it is cut at
    // the end of the array, and no window reaches past it.
    const std::vector<float> x(100, 0.0f);
    CAutoCorr ac;
    const std::vector<unsigned> lags = Periods(ac, x, 5000, 40);
    ASSERT_EQ(lags.front(), 40u);
    // Windows: [60, 100), [100, 140), [140, 180), [180, 220); [220, 260)
    // would pass 256.
    EXPECT_EQ(lags, (std::vector<unsigned>{40, 60, 100, 140, 180}));
    for (unsigned lag : lags) EXPECT_LT(lag, ac.LagCount());
}

TEST(CAutoCorr, BoundsOutsideTheContractGiveOneEntry) {
    const std::vector<float> x = enginetest::Noise(300);
    CAutoCorr ac;
    EXPECT_EQ(Periods(ac, x, 50, 50), (std::vector<unsigned>{50}));
    EXPECT_EQ(Periods(ac, x, 10, 0).size(), Periods(ac, x, 10, 1).size());
}

}  // namespace
