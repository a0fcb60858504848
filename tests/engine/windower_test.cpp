// The fade windows: exact weights, the complementary sum, and the rebuild rule.

#include "engine/CWindower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <vector>

namespace {

TEST(CWindower, LengthFourWeights) {
    CWindower in, out;
    in.Init(4, 1);
    out.Init(4, 2);
    // Weight i of a fade-in of length N is sin²(π(2i+1)/(4N)), sampled at half steps so that no
    // weight is exactly 0 or 1. For N = 4, i = 0 this is sin²(π/16) = 0.03806. Flags 2 give the
    // same table reversed, hence expected[3 - i].
    const float expected[4] = {0.0380602f, 0.3086583f, 0.6913417f, 0.9619397f};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_NEAR(in.Weights()[i], expected[i], 5e-8) << i;
        EXPECT_NEAR(out.Weights()[i], expected[3 - i], 5e-8) << i;
    }
}

TEST(CWindower, LengthOneIsOneHalfForBothShapes) {
    // The only angle at length 1 is π/4, and sin² of it is 1/2, so fading in and out coincide.
    for (int flags : {1, 2, 9, 10}) {
        CWindower w;
        w.Init(1, flags);
        ASSERT_EQ(w.Length(), 1u);
        EXPECT_FLOAT_EQ(w.Weights()[0], 0.5f) << flags;
    }
}

TEST(CWindower, SameLengthAndFlagsKeepTheTable) {
    CWindower w;
    w.Init(4, 1);
    const float* table = w.Weights();
    w.Init(4, 1);
    // Comparing addresses shows that a repeated Init leaves the table where it was.
    EXPECT_EQ(w.Weights(), table);
    w.Init(4, 9);  // other flags: rebuilt, to the same fade-in weights
    EXPECT_EQ(w.Flags(), 9);
    CWindower reference;
    reference.Init(4, 1);
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(w.Weights()[i], reference.Weights()[i]);
    // A new length alone, with unchanged flags, must also rebuild.
    w.Init(5, 9);
    EXPECT_EQ(w.Length(), 5u);
}

TEST(CWindower, FadeInPlusFadeOutIsOne) {
    for (unsigned length : {1u, 2u, 3u, 4u, 54u, 150u, 300u, 326u, 512u, 1024u, 2048u, 4096u}) {
        CWindower in, out;
        in.Init(length, 9);
        out.Init(length, 10);
        for (unsigned i = 0; i < length; ++i) {
            // The mirrored table holds cos² of the same angle, so each pair sums to 1 within
            // 2^-23, the float spacing just above 1.
            ASSERT_LE(std::fabs(in.Weights()[i] + out.Weights()[i] - 1.0f), 1.0f / (1 << 23))
                << "length " << length << " index " << i;
            ASSERT_NEAR(in.Weights()[i], out.Weights()[length - 1 - i], 1.0f / (1 << 23))
                << "length " << length << " index " << i;
        }
    }
}

TEST(CWindower, ApplyAndApplyToTouchExactlyLength) {
    CWindower w;
    w.Init(4, 1);
    // The fifth element lies past the window and shows any overrun.
    std::vector<float> buffer = {2.0f, 2.0f, 2.0f, 2.0f, 2.0f};
    w.Apply(buffer.data());
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], 2.0f * w.Weights()[i]);
    EXPECT_EQ(buffer[4], 2.0f);

    const std::vector<float> source = {1.0f, -1.0f, 3.0f, 4.0f, 5.0f};
    std::vector<float> destination(5, -7.0f);
    w.ApplyTo(source.data(), destination.data());
    EXPECT_EQ(source, (std::vector<float>{1.0f, -1.0f, 3.0f, 4.0f, 5.0f}));
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(destination[i], source[i] * w.Weights()[i]);
    EXPECT_EQ(destination[4], -7.0f);
}

TEST(CWindower, ImpossibleLengthFailsAsOutOfMemoryAndLeavesItEmpty) {
    CWindower w;
    w.Init(8, 1);
    EXPECT_THROW(w.Init(0x40000000u, 1), std::bad_alloc);  // 4 GiB of weights
    EXPECT_EQ(w.Length(), 0u);
    // These are the arguments from before the failure, so a length still reading 8 could pass for
    // a table worth keeping.
    w.Init(8, 1);  // rebuilt after the failure
    EXPECT_EQ(w.Length(), 8u);
    EXPECT_NEAR(w.Weights()[0], std::pow(std::sin(3.14159265358979 / 32), 2), 1e-7);
}

}  // namespace
