// The shared numeric helpers: the base-2 logarithm rounded up and linear
// resampling.

#include "engine/dsp_helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

TEST(CeilLog2, ExactForEveryValueUpTo2To20) {
    int expected = 0;
    unsigned power = 1;
    for (unsigned x = 1; x <= (1u << 20); ++x) {
        while (power < x) {
            power <<= 1;
            ++expected;
        }
        ASSERT_EQ(CeilLog2(x), expected) << "x = " << x;
    }
}

TEST(CeilLog2, LengthsTheEngineUses) {
    EXPECT_EQ(CeilLog2(2 * 3528), 13);  // autocorrelation at 44.1 kHz: 8192
    EXPECT_EQ(CeilLog2(1764), 11);      // 40 ms at 44.1 kHz: 2048
    EXPECT_EQ(CeilLog2(320), 9);        // 40 ms at 8 kHz: 512
}

TEST(ResampleLinear, EqualCountsCopy) {
    // Neighbours whose difference overflows: interpolating with weight 0
    // would give NaN.
    const float big = std::numeric_limits<float>::max();
    const std::vector<float> in = {0.25f, -1.0f, 3.5f, 1e-7f, -0.0f, big, -big, 1e30f, -1e30f};
    std::vector<float> out(in.size(), 9.0f);
    ResampleLinear(in.data(), 9, out.data(), 9);
    EXPECT_EQ(out, in);
}

TEST(ResampleLinear, DoublingUsesTheLastValueAloneAtTheEnd) {
    // inCount half of outCount: the last interpolated position lands on the
    // last input with weight 0, and the guard keeps in[k + 1] unread.
    const std::vector<float> in = {0.0f, 2.0f, 4.0f, 6.0f};
    std::vector<float> out(8);
    ResampleLinear(in.data(), 4, out.data(), 8);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 6.0f}));
}

TEST(ResampleLinear, ShorteningAndLastOutputRepeatsLastInput) {
    const std::vector<float> in = {0.0f, 1.0f, 4.0f, 9.0f, 16.0f, 25.0f};
    std::vector<float> out(4);
    ResampleLinear(in.data(), 6, out.data(), 4);
    // step 1.5: positions 0, 1.5, 3, then the last input.
    EXPECT_EQ(out, (std::vector<float>{0.0f, 2.5f, 9.0f, 25.0f}));
}

TEST(ResampleLinear, SingleValues) {
    const float one = 7.0f;
    std::vector<float> out(3);
    ResampleLinear(&one, 1, out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{7.0f, 7.0f, 7.0f}));
    const std::vector<float> in = {1.0f, 2.0f, 3.0f};
    float single = 0.0f;
    ResampleLinear(in.data(), 3, &single, 1);
    EXPECT_EQ(single, 3.0f);
}

// Every output of the vectorised loop, its scalar remainder and the tail that
// runs past the input, against the formula, for stretching and shrinking.
TEST(ResampleLinear, EveryOutputMatchesTheFormula) {
    const unsigned pairs[][2] = {{2, 3},     {5, 7},     {7, 5},      {3, 11},    {660, 1320}, {923, 1320},
                                 {1320, 923}, {1021, 17}, {100, 1024}, {256, 512}, {1024, 1023}, {512, 256},
                                 {512, 340},  {512, 364}, {1023, 512}, {512, 257}, {2047, 1024}, {600, 199},
                                 // positions past 2^22, where their rounding reaches half a sample
                                 {8388607, 4194304}};
    for (const auto& pair : pairs) {
        const unsigned inCount = pair[0], outCount = pair[1];
        SCOPED_TRACE(testing::Message() << inCount << " -> " << outCount);
        std::vector<float> in(inCount);
        for (unsigned i = 0; i < inCount; ++i) in[i] = static_cast<float>((i * 37) % 101) * 0.013f - 0.6f;
        for (const auto level : {quenlith::kit::SimdLevel::kSse2, quenlith::kit::SimdLevel::kAvx2}) {
            if (!quenlith::kit::SimdLevelSupported(level)) continue;
            SCOPED_TRACE(static_cast<int>(level));
            std::vector<float> out(outCount + 1, 99.0f);
            ResampleLinear(in.data(), inCount, out.data(), outCount, level);
            const float step = static_cast<float>(inCount) / static_cast<float>(outCount);
            for (unsigned i = 0; i + 1 < outCount; ++i) {
                const float pos = static_cast<float>(i) * step;
                const unsigned k = static_cast<unsigned>(pos);
                const float expected = k + 1 < inCount ? in[k] + (in[k + 1] - in[k]) * (pos - k) : in[k];
                ASSERT_EQ(out[i], expected) << i;
            }
            EXPECT_EQ(out[outCount - 1], in[inCount - 1]);
            EXPECT_EQ(out[outCount], 99.0f);
        }
    }
}

TEST(ResampleLinear, StepAndPositionsRoundedToFloat) {
    // 923 -> 1320 (p = 0.7 on the splice path): every output matches the
    // formula with single-precision step and positions.
    std::vector<float> in(923);
    for (unsigned i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 17) * 0.125f;
    std::vector<float> out(1320);
    ResampleLinear(in.data(), 923, out.data(), 1320);
    const float step = 923.0f / 1320.0f;
    for (unsigned i = 0; i + 1 < 1320; ++i) {
        const float pos = static_cast<float>(i) * step;
        const unsigned k = static_cast<unsigned>(pos);
        const float expected = k + 1 < 923 ? in[k] + (in[k + 1] - in[k]) * (pos - k) : in[k];
        ASSERT_EQ(out[i], expected) << i;
    }
    EXPECT_EQ(out[1319], in[922]);
}

}  // namespace
