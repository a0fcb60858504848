// Element-wise kit operations: the cases where the result is not obvious
// from the name, and every operation at lengths around the vector width.

#include "engine/kit/vector_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace quenlith::kit {
namespace {

// As a float this is 3.14159274, about 8.7e-8 above the true value, so the sine of kPi is a tiny
// nonzero number. Cases built on it need a tolerance rather than equality.
constexpr float kPi = 3.14159265358979f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One input with both expected extremes. The index fields hold the first position of the extreme
// when it occurs more than once.
struct ExtCase {
    const char* name;
    std::vector<float> values;
    float min;
    unsigned minIndex;
    float max;
    unsigned maxIndex;
};

// Equal values must not move the index: in the ties row the minimum -1 stands at 1 and 3 and must
// report 1, the maximum 5 at 2 and 4 must report 2. The two zeros compare equal, so index 0 wins
// whatever their signs. NaN is passed over even as the first element, where a scan that starts
// from element 0 and only tests "less than" would never leave it.
TEST(VectorOps, MinExtAndMaxExtReportFirstOccurrence) {
    const ExtCase cases[] = {
        {"single", {4.0f}, 4.0f, 0, 4.0f, 0},
        {"ties", {2.0f, -1.0f, 5.0f, -1.0f, 5.0f}, -1.0f, 1, 5.0f, 2},
        {"all equal", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 0, 0.0f, 0},
        {"signed zeros", {0.0f, -0.0f, 1.0f}, 0.0f, 0, 1.0f, 2},
        {"extremes at the ends", {-9.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.5f}, -9.0f, 0, 9.5f, 9},
        {"leading NaN", {kNaN, 3.0f, 1.0f, 3.0f}, 1.0f, 2, 3.0f, 1},
        {"inner NaN", {2.0f, kNaN, 7.0f, -4.0f}, -4.0f, 3, 7.0f, 2},
    };
    for (const SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2}) {
        // The level is passed to the calls as an argument, so it has to be checked first: running
        // AVX2 instructions on a processor without them ends the program.
        if (!SimdLevelSupported(level)) continue;
        for (const ExtCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", level " << static_cast<int>(level));
            const unsigned n = static_cast<unsigned>(c.values.size());
            // The longest row has ten values, so 99 is no valid position and a call that leaves
            // the index unwritten fails.
            unsigned index = 99;
            EXPECT_EQ(MinIndex(c.values.data(), n, &index, level), c.min);
            EXPECT_EQ(index, c.minIndex);
            // Set again, because the index left by MinIndex would pass as the right answer in rows
            // where both extremes share a position, such as "single" and "all equal".
            index = 99;
            EXPECT_EQ(MaxIndex(c.values.data(), n, &index, level), c.max);
            EXPECT_EQ(index, c.maxIndex);
        }
    }
}

TEST(VectorOps, PolarToCartAndMagnitude) {
    struct Case {
        float mag, phase, re, im;
    };
    // The rows cover the axes from both directions, a zero magnitude with a nonzero phase, a
    // diagonal where both parts are equal, and a full turn that must land back on the positive
    // real axis.
    const Case cases[] = {
        {2.0f, 0.0f, 2.0f, 0.0f},       {1.0f, kPi / 2, 0.0f, 1.0f}, {3.0f, kPi, -3.0f, 0.0f},
        {3.0f, -kPi, -3.0f, 0.0f},      {1.0f, -kPi / 2, 0.0f, -1.0f}, {0.0f, 1.0f, 0.0f, 0.0f},
        {2.0f, kPi / 4, std::sqrt(2.0f), std::sqrt(2.0f)}, {5.0f, 2.0f * kPi, 5.0f, 0.0f},
    };
    const unsigned n = sizeof cases / sizeof cases[0];
    std::vector<float> mag, phase;
    for (const Case& c : cases) {
        mag.push_back(c.mag);
        phase.push_back(c.phase);
    }
    std::vector<Complex32> bins(n);
    PolarToCart(mag.data(), phase.data(), bins.data(), n);
    std::vector<float> back(n);
    // Taking the magnitude of the converted bins must return the input magnitudes, which ties the
    // two operations together. The phase is not recovered.
    Magnitudes(bins.data(), back.data(), n, SimdLevel::kSse2);
    for (unsigned i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // The tolerance has to cover the error of the float kPi, scaled by the magnitude. The
        // worst row is 5 at 2 * kPi: the phase is 1.75e-7 too large, so the imaginary part is
        // about 8.7e-7 instead of 0.
        EXPECT_NEAR(bins[i].re, cases[i].re, 2e-6f);
        EXPECT_NEAR(bins[i].im, cases[i].im, 2e-6f);
        EXPECT_NEAR(back[i], cases[i].mag, 2e-6f);
    }

    // The last three bins defeat a plain float sum of squares: 1e-20 squared is subnormal and
    // loses digits, 3e-25 squared becomes zero, and 3e30 squared is 9e60, far above the float
    // maximum of about 3.4e38. The results are still compared exactly.
    const std::vector<Complex32> known = {{3.0f, 4.0f}, {-5.0f, 12.0f}, {0.0f, 0.0f}, {0.0f, -2.5f},
                                       // neither overflow nor underflow of the squares
                                       {1e-20f, 0.0f}, {3e-25f, -4e-25f}, {3e30f, 4e30f}};
    std::vector<float> m(known.size());
    Magnitudes(known.data(), m.data(), static_cast<unsigned>(known.size()), SimdLevel::kSse2);
    EXPECT_EQ(m, (std::vector<float>{5.0f, 13.0f, 0.0f, 2.5f, 1e-20f, 5e-25f, 5e30f}));
}

// Against double-precision sine and cosine: phases as the vocoder makes
// them, large ones, and ones beyond the range of the fast reduction.
TEST(VectorOps, PolarToCartMatchesDoublePrecisionOverWidePhaseRange) {
    std::vector<float> phase;
    for (int i = -4000; i <= 4000; ++i) phase.push_back(static_cast<float>(i) * 0.00078539816f);  // +-pi
    for (int i = -3000; i <= 3000; ++i) phase.push_back(static_cast<float>(i) * 2.7182818f);      // +-8155
    // These values lie close on both sides of 8192 and then far beyond it, up to a phase whose
    // neighbouring floats are many full turns apart.
    for (float big : {8191.9f, 8192.0f, 8192.5f, -9000.25f, 1e5f, -3.3e6f, 1e20f})
        phase.push_back(big);
    // Phases where one part is close to zero or the two parts are almost equal. The first two lie
    // on either side of pi/4, so a wrong choice of octant would show here.
    for (float x : {0.7853981f, 0.7853982f, 2.3561944f, 3.1415927f, -3.1415927f, 4.712389f, 1e-30f, -0.0f})
        phase.push_back(x);
    const unsigned n = static_cast<unsigned>(phase.size());
    std::vector<float> mag(n);
    // Magnitudes run from 1 to 5 and are never zero, because the error below is divided by them.
    for (unsigned i = 0; i < n; ++i) mag[i] = 1.0f + static_cast<float>(i % 5);
    std::vector<Complex32> bins(n);
    PolarToCart(mag.data(), phase.data(), bins.data(), n);
    double worst = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        // The float phase is widened, not recomputed from its decimal text, so the reference uses
        // exactly the argument the conversion got. For large phases any other argument would give
        // an unrelated angle.
        const double p = phase[i];
        const double re = mag[i] * std::cos(p), im = mag[i] * std::sin(p);
        // The error is measured against the magnitude, not against the part itself. Near a zero of
        // the sine or cosine the part is tiny, and a relative error of the part would grow without
        // bound.
        worst = std::max({worst, std::abs(bins[i].re - re) / mag[i], std::abs(bins[i].im - im) / mag[i]});
    }
    EXPECT_LT(worst, 3e-7);

    // An infinite phase has no angle and must give NaN in both parts, just as NaN does. The two
    // ordinary phases beside them must keep their accurate results, so special values may not
    // spoil their neighbours.
    const float odd[] = {kNaN, std::numeric_limits<float>::infinity(), 0.5f, 1.0f};
    const float ones[] = {1.0f, 1.0f, 1.0f, 1.0f};
    Complex32 out[4];
    PolarToCart(ones, odd, out, 4);
    EXPECT_TRUE(std::isnan(out[0].re) && std::isnan(out[0].im));
    EXPECT_TRUE(std::isnan(out[1].re) && std::isnan(out[1].im));
    EXPECT_NEAR(out[2].re, std::cos(0.5), 1e-7);
    EXPECT_NEAR(out[3].im, std::sin(1.0), 1e-7);
}

// The conversion for wrapped phases, against double-precision sine and
// cosine: densely over [-pi, pi] and its float ends, a little beyond, and
// phases it hands on to the general conversion, in every lane position.
TEST(VectorOps, PolarToCartWrappedMatchesDoublePrecision) {
    std::vector<float> phase;
    // 200000 steps of 1.5707964e-5 come to 3.1415928, so the sweep reaches both ends of the
    // wrapped range.
    for (int i = -200000; i <= 200000; ++i) phase.push_back(static_cast<float>(i) * 1.5707964e-5f);
    for (float x : {3.1415927f, -3.1415927f, 3.1415925f, -3.1415925f, 1.5707963f, 1.5707964f,
                    -1.5707964f, 1.5707965f, 0.0f, -0.0f, 1e-30f, -1e-38f, 3.9999998f, -4.0f})
        phase.push_back(x);
    // The first value is just above 4, where the list before stops at 3.9999998 and -4. The
    // closing 0.25 puts an ordinary phase right after the large ones.
    for (float x : {4.0000005f, -7.5f, 8191.9f, 1e5f, -3.3e6f, 1e20f, 0.25f}) phase.push_back(x);
    const unsigned n = static_cast<unsigned>(phase.size());
    std::vector<float> mag(n);
    for (unsigned i = 0; i < n; ++i) mag[i] = 0.25f + static_cast<float>(i % 7);
    // One bin more than the longest run, to hold the guard.
    std::vector<Complex32> bins(n + 1);
    const float guard = 1234.5f;
    // Starting the input one element later each round moves every phase through eight successive
    // lane positions, while the output still starts at bins[0].
    for (unsigned offset = 0; offset < 8; ++offset) {
        SCOPED_TRACE(offset);
        const unsigned count = n - offset;
        // The guard moves down with the count. The slot that guards this round was an ordinary
        // result in the round before, so it must be written again.
        bins[count] = {guard, guard};
        PolarToCartWrapped(mag.data() + offset, phase.data() + offset, bins.data(), count, SimdLevel::kSse2);
        double worst = 0.0;
        for (unsigned i = 0; i < count; ++i) {
            const double p = phase[i + offset], m = mag[i + offset];
            worst = std::max({worst, std::abs(bins[i].re - m * std::cos(p)) / m,
                              std::abs(bins[i].im - m * std::sin(p)) / m});
        }
        EXPECT_LT(worst, 2.5e-7);
        EXPECT_EQ(bins[count].re, guard);
    }

    // The NaN and the infinity stand between ordinary phases, and the fifth phase lies past a
    // group of four.
    const float odd[] = {1.0f, kNaN, -std::numeric_limits<float>::infinity(), 2.0f, 0.5f};
    const float ones[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    Complex32 out[5];
    PolarToCartWrapped(ones, odd, out, 5, SimdLevel::kSse2);
    EXPECT_TRUE(std::isnan(out[1].re) && std::isnan(out[1].im));
    EXPECT_TRUE(std::isnan(out[2].re) && std::isnan(out[2].im));
    EXPECT_NEAR(out[0].re, std::cos(1.0), 1e-7);
    EXPECT_NEAR(out[3].im, std::sin(2.0), 1e-7);
    EXPECT_NEAR(out[4].re, std::cos(0.5), 1e-7);
}

// A bin's result does not depend on where it stands: the last bins of a
// spectrum (b/2 + 1 of them, one past a group) take the same polynomials as
// the groups, not the C library's sine and cosine, whose last bits differ
// between C libraries.
TEST(VectorOps, PolarToCartWrappedGivesTheSameBitsAtEveryPosition) {
    constexpr unsigned kCount = 17;  // two groups of eight and one more
    float mag[kCount], phase[kCount];
    Complex32 out[kCount];
    unsigned mismatches = 0;
    // 8193 phases from -3.1415925 to 3.1415925, so all stay within the wrapped range.
    for (int step = -4096; step <= 4096; ++step) {
        const float p = static_cast<float>(step) * (3.1415925f / 4096.0f);
        // On two's complement integers the mask gives 0 to 7 for negative steps too (-1 & 7 is 7),
        // so the magnitude stays between 0.75 and 7.75.
        const float m = 0.75f + static_cast<float>(step & 7);
        for (unsigned i = 0; i < kCount; ++i) {
            mag[i] = m;
            phase[i] = p;
        }
        PolarToCartWrapped(mag, phase, out, kCount, SimdLevel::kSse2);
        for (unsigned i = 1; i < kCount; ++i) {
            // Comparing bytes also catches a differing last bit or sign of zero. Mismatches are
            // counted, not asserted one by one, since a fault could otherwise print up to 131088
            // failures.
            if (std::memcmp(&out[i], &out[0], sizeof out[0]) != 0) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Against the double-precision magnitude rounded once: components spread
// over the whole float range (so that groups of four mix the float and the
// double path), exact zeros, and bins beyond the float path's limits.
TEST(VectorOps, ComplexMagWithinOneUlpOfDoublePrecision) {
    std::vector<Complex32> bins;
    // The fixed seed lets a failing index be reproduced. The arithmetic is unsigned, so overflow
    // wraps modulo 2^32 by definition.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (int i = 0; i < 200000; ++i) {
        // Mostly audio-like sizes, every eighth bin anywhere in the range.
        const int spread = (i % 8 == 0) ? 250 : 60;
        // The top 24 bits divided by 2^24 give a fraction in [0, 1) that a float holds exactly.
        // The exponent then runs from -30 to 29 for spread 60 and from -125 to 124 for spread 250.
        const float re = std::ldexp(static_cast<float>(next() >> 8) / 16777216.0f,
                                    static_cast<int>(next() % spread) - spread / 2);
        const float im = std::ldexp(static_cast<float>(next() >> 8) / 16777216.0f,
                                    static_cast<int>(next() % spread) - spread / 2);
        bins.push_back({(next() & 1) ? re : -re, (i % 97 == 0) ? 0.0f : ((next() & 1) ? im : -im)});
    }
    // 2^-63 squared is 2^-126, the smallest normal float, and one step lower the square is
    // subnormal. Two squares of 2^62 add up to 2^125, still in range. At 3.4e38 in both parts the
    // magnitude itself exceeds the float range.
    for (Complex32 b : {Complex32{0x1p-63f, 0x1p62f}, Complex32{0x1p62f, 0x1p62f},
                        Complex32{std::nextafter(0x1p-63f, 0.0f), 1.0f}, Complex32{1e-45f, 0.0f},
                        Complex32{3.4e38f, 3.4e38f}, Complex32{0.0f, -0.0f}})
        bins.push_back(b);
    const unsigned n = static_cast<unsigned>(bins.size());
    std::vector<float> mag(n);
    Magnitudes(bins.data(), mag.data(), n, SimdLevel::kSse2);
    unsigned exact = 0;
    for (unsigned i = 0; i < n; ++i) {
        // In double the square of a float is exact (48 significant bits at most) and cannot
        // overflow, which makes the result a fit reference.
        const double re = bins[i].re, im = bins[i].im;
        const float expected = static_cast<float>(std::sqrt(re * re + im * im));
        // Equality comes first because it also settles infinite and zero results; only then are
        // the two neighbouring floats accepted.
        if (mag[i] == expected) {
            ++exact;
            continue;
        }
        ASSERT_TRUE(mag[i] == std::nextafter(expected, 0.0f) ||
                    mag[i] == std::nextafter(expected, std::numeric_limits<float>::infinity()))
            << i << ": |" << re << ", " << im << "| gives " << mag[i] << ", expected " << expected;
    }
    // Most results are the correctly rounded ones.
    EXPECT_GT(exact, n * 9 / 10);

    // An infinite part gives positive infinity, not NaN, and the ordinary bins in the same call
    // must still come out exactly.
    const Complex32 odd[] = {{kNaN, 1.0f}, {std::numeric_limits<float>::infinity(), 1.0f}, {3.0f, 4.0f}, {1.0f, 0.0f}};
    float out[4];
    Magnitudes(odd, out, 4, SimdLevel::kSse2);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(out[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(out[2], 5.0f);
    EXPECT_EQ(out[3], 1.0f);
}

TEST(VectorOps, ComplexMultiplyAndConjugate) {
    // Small values whose products are exact in float, so equality is a fair test. Third bin: (-3 +
    // 0.5i)(2 - 2i) = -6 + 1 + (6 + 1)i = -5 + 7i.
    const std::vector<Complex32> a = {{1, 2}, {0, 1}, {-3, 0.5f}, {0.25f, -8}, {7, 0}};
    const std::vector<Complex32> b = {{3, 4}, {0, 1}, {2, -2}, {0, 0}, {-1, 0}};
    const std::vector<Complex32> product = {{-5, 10}, {-1, 0}, {-5, 7}, {0, 0}, {-7, 0}};
    // ComplexMultiply works in place: the destination holds one factor on entry and the product on
    // return.
    std::vector<Complex32> dst = a;
    ComplexMultiply(b.data(), dst.data(), static_cast<unsigned>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dst[i].re, product[i].re);
        EXPECT_EQ(dst[i].im, product[i].im);
    }

    // Power spectrum: a bin times its conjugate is real, with an imaginary
    // part of exactly zero.
    std::vector<Complex32> conj(a.size());
    ComplexConjugate(a.data(), conj.data(), static_cast<unsigned>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(conj[i].re, a[i].re);
        EXPECT_EQ(conj[i].im, -a[i].im);
    }
    std::vector<Complex32> power = a;
    // For the bin (1, 2) and its conjugate (1, -2) the real part is 1 + 4 = 5, and the imaginary
    // part is -2 + 2. Both terms are the same rounded product with opposite signs, so they cancel
    // exactly.
    ComplexMultiply(conj.data(), power.data(), static_cast<unsigned>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(power[i].re, a[i].re * a[i].re + a[i].im * a[i].im);
        EXPECT_EQ(power[i].im, 0.0f);
    }
}

// The one-step power spectrum gives the bits of conjugate-then-multiply,
// also for signed zeros, subnormals, overflowing squares, infinities, NaN.
TEST(VectorOps, ComplexSquareMagMatchesConjugateTimesBin) {
    const float inf = std::numeric_limits<float>::infinity();
    // Fifteen bins leave a remainder after groups of four or eight. 2e19 squared is 4e38, which
    // overflows to infinity, and {inf, 1} has the imaginary part inf - inf, which is NaN.
    const std::vector<Complex32> bins = {
        {0.0f, 0.0f},   {-0.0f, 0.0f},  {0.0f, -0.0f},  {-0.0f, -0.0f}, {3.0f, -4.0f},
        {-1.5e-3f, 2.25f}, {1e-40f, -1e-40f}, {2e19f, 1.0f}, {1.0f, -3e19f}, {inf, 1.0f},
        {1.0f, -inf},   {kNaN, 2.0f},   {0.1f, 0.7f},   {-7.0f, -0.3f},  {123456.7f, 0.001f},
    };
    const unsigned n = static_cast<unsigned>(bins.size());
    std::vector<Complex32> conj(n), expected = bins, actual = bins;
    ComplexConjugate(bins.data(), conj.data(), n);
    ComplexMultiply(conj.data(), expected.data(), n);
    SquareMagnitudes(actual.data(), n, SimdLevel::kSse2);
    // EXPECT_EQ on floats treats 0.0 and -0.0 as equal; comparing the bits as integers tells them
    // apart.
    auto bitsOf = [](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    for (unsigned i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        for (const auto& [e, a] : {std::pair{expected[i].re, actual[i].re}, std::pair{expected[i].im, actual[i].im}}) {
            // For NaN only the kind of value is required, not its sign or payload bits.
            if (std::isnan(e))
                EXPECT_TRUE(std::isnan(a));
            else
                EXPECT_EQ(bitsOf(a), bitsOf(e));
        }
    }
}

// The AVX2 kernels give the SSE2 kernels' bits: groups of eight that take the
// fast path, groups with one lane that does not (subnormal, huge, NaN bins;
// phases beyond the wrapped range), and tails.
TEST(VectorOps, EverySimdLevelGivesTheSameBits) {
    if (!SimdLevelSupported(SimdLevel::kAvx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const unsigned n = 203;
    std::vector<Complex32> bins(n);
    std::vector<float> mag(n), phase(n);
    for (unsigned i = 0; i < n; ++i) {
        // u runs from -2 to 1.996 in scattered order, so neighbouring lanes get unlike values.
        const float u = static_cast<float>((i * 7919u) % 1000u) / 250.0f - 2.0f;
        bins[i] = {u, 1.5f - u * u};
        mag[i] = 0.25f + u * u;
        phase[i] = 1.6f * u;  // within +-3.2
    }
    // Each special bin falls in its own group of eight (19 in the third, 40 in the sixth, 77 in
    // the tenth, 120 in the sixteenth), so the rest of its group is ordinary. The three special
    // phases are spread the same way.
    bins[19] = {1e-41f, 0.5f};
    bins[40] = {3e30f, -1.0f};
    bins[77] = {kNaN, 0.0f};
    bins[120] = {0.0f, -0.0f};
    phase[35] = 5.0f;
    phase[90] = kNaN;
    phase[150] = -4.0f;
    // 203 is 25 groups of eight and a tail of three, 15 is one group and a tail of seven, and 8
    // and 16 leave no tail. The special values start at index 19, so only the full length reaches
    // them.
    for (const unsigned length : {n, 8u, 15u, 16u}) {
        SCOPED_TRACE(length);
        std::vector<float> m4(length), m8(length);
        Magnitudes(bins.data(), m4.data(), length, SimdLevel::kSse2);
        Magnitudes(bins.data(), m8.data(), length, SimdLevel::kAvx2);
        EXPECT_EQ(std::memcmp(m4.data(), m8.data(), length * sizeof(float)), 0);
        std::vector<Complex32> c4(length), c8(length);
        PolarToCartWrapped(mag.data(), phase.data(), c4.data(), length, SimdLevel::kSse2);
        PolarToCartWrapped(mag.data(), phase.data(), c8.data(), length, SimdLevel::kAvx2);
        EXPECT_EQ(std::memcmp(c4.data(), c8.data(), length * sizeof(Complex32)), 0);
        // The operations whose AVX2 level is the same code compiled for AVX2.
        std::copy(bins.begin(), bins.begin() + length, c4.begin());
        // SquareMagnitudes overwrites its input, so each level needs its own fresh copy of the
        // bins.
        std::copy(bins.begin(), bins.begin() + length, c8.begin());
        SquareMagnitudes(c4.data(), length, SimdLevel::kSse2);
        SquareMagnitudes(c8.data(), length, SimdLevel::kAvx2);
        EXPECT_EQ(std::memcmp(c4.data(), c8.data(), length * sizeof(Complex32)), 0);
        // The bins are read here as plain runs of interleaved floats, the second run starting one
        // float later. At length 203 they reach bin 101, so the subnormal, huge and NaN bins take
        // part.
        SumOfProducts(mag.data(), phase.data(), &bins[0].re, &bins[0].im, m4.data(), length, SimdLevel::kSse2);
        SumOfProducts(mag.data(), phase.data(), &bins[0].re, &bins[0].im, m8.data(), length, SimdLevel::kAvx2);
        EXPECT_EQ(std::memcmp(m4.data(), m8.data(), length * sizeof(float)), 0);
    }
}

// Every operation against its definition, at lengths that leave remainders
// after any vector width, so tails are neither skipped nor overrun.
TEST(VectorOps, CopyMovesLikeMemmoveForEveryOverlap) {
    // Lengths on both sides of where the Windows build changes its way of
    // copying; shifts of the destination before, on and after the source,
    // overlapping and not; every level.
    for (const SimdLevel level : {SimdLevel::kSse2, SimdLevel::kAvx2}) {
        if (!SimdLevelSupported(level)) continue;
        for (unsigned n : {0u, 1u, 5u, 8u, 13u, 31u, 32u, 33u, 72u, 255u, 256u, 257u, 512u, 513u, 1000u}) {
            for (int shift : {-1300, -257, -33, -31, -9, -1, 0, 1, 7, 17, 256, 1300}) {
                SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(level) << " n " << n << " shift "
                                                << shift);
                std::vector<float> buffer(4000), expected;
                // Every element is different, so one that lands in the wrong place cannot go
                // unnoticed.
                for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i) + 0.5f;
                expected = buffer;
                // The extremes stay inside the buffer: a shift of -1300 starts writing at 100, and
                // a shift of 1300 with 1000 elements ends at 3700 of 4000.
                const std::size_t from = 1400, to = static_cast<std::size_t>(1400 + shift);
                std::memmove(expected.data() + to, expected.data() + from, n * sizeof(float));
                Copy(buffer.data() + from, buffer.data() + to, n, level);
                // The whole buffer is compared, so a write before or after the destination fails
                // as well.
                EXPECT_EQ(buffer, expected);
            }
        }
    }
}

TEST(VectorOps, EveryLengthMatchesDefinitionAndStaysInBounds) {
    for (unsigned n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 100u}) {
        SCOPED_TRACE(n);
        std::vector<float> x(n + 1), y(n + 1), phase(n + 1);
        std::vector<Complex32> c(n + 1), d(n + 1);
        // The loop also fills the extra element at n, which the guard later replaces. The phases
        // rise from -3 to about 33.6 at length 100, well past one turn.
        for (unsigned i = 0; i <= n; ++i) {
            x[i] = 0.5f + static_cast<float>(i % 7) - 0.25f * static_cast<float>(i % 3);
            y[i] = -1.5f + static_cast<float>(i % 5) * 0.75f;
            phase[i] = -3.0f + 0.37f * static_cast<float>(i);
            c[i] = {x[i], y[i]};
            d[i] = {y[i] - 1.0f, 0.5f * x[i]};
        }
        const float guard = 1234.5f;
        // Takes its vector by value, so y keeps its contents for the expected values while r gets
        // a copy with the guard just past the n elements in use.
        auto fresh = [&](std::vector<float> v) {
            v[n] = guard;
            return v;
        };

        std::vector<float> r = fresh(y);
        Zero(r.data(), n);
        // A negative zero would pass the comparison with 0.0f, hence the separate test of the
        // sign.
        for (unsigned i = 0; i < n; ++i) EXPECT_TRUE(r[i] == 0.0f && !std::signbit(r[i])) << i;
        EXPECT_EQ(r[n], guard);
        // With length 0 nothing may be written, not even the element the pointer addresses, which
        // here is the guard.
        Zero(r.data() + n, 0);
        EXPECT_EQ(r[n], guard);

        r = fresh(y);
        Accumulate(x.data(), r.data(), n);
        for (unsigned i = 0; i < n; ++i) EXPECT_EQ(r[i], y[i] + x[i]);
        EXPECT_EQ(r[n], guard);

        r = fresh(y);
        SumOfProducts(x.data(), y.data(), phase.data(), x.data(), r.data(), n, SimdLevel::kSse2);
        for (unsigned i = 0; i < n; ++i) {
            // Each product is rounded to float before the sum. A fused multiply-add would keep
            // extra bits of one product and could differ in the last place.
            const float first = x[i] * y[i], second = phase[i] * x[i];
            EXPECT_EQ(r[i], first + second);
        }
        EXPECT_EQ(r[n], guard);

        r = fresh(y);
        Subtract(x.data(), r.data(), n);
        // The destination is the minuend: at index 0, y is -1.5 and x is 0.5, so the result is -2.
        for (unsigned i = 0; i < n; ++i) EXPECT_EQ(r[i], y[i] - x[i]);
        EXPECT_EQ(r[n], guard);

        r = fresh(y);
        Scale(-0.75f, r.data(), n);
        for (unsigned i = 0; i < n; ++i) EXPECT_EQ(r[i], y[i] * -0.75f);
        EXPECT_EQ(r[n], guard);

        r = fresh(y);
        Multiply(x.data(), r.data(), n);
        for (unsigned i = 0; i < n; ++i) EXPECT_EQ(r[i], y[i] * x[i]);
        EXPECT_EQ(r[n], guard);

        r = fresh(y);
        Product(x.data(), y.data(), r.data(), n);
        for (unsigned i = 0; i < n; ++i) EXPECT_EQ(r[i], x[i] * y[i]);
        EXPECT_EQ(r[n], guard);

        r = fresh(y);
        ScaledCopy(-0.75f, x.data(), r.data(), n);
        for (unsigned i = 0; i < n; ++i) EXPECT_EQ(r[i], x[i] * -0.75f);
        EXPECT_EQ(r[n], guard);

        // The product is rounded on its own before it is added.
        r = fresh(y);
        AddProduct(x.data(), phase.data(), r.data(), n);
        for (unsigned i = 0; i < n; ++i) {
            const float product = x[i] * phase[i];
            EXPECT_EQ(r[i], y[i] + product);
        }
        EXPECT_EQ(r[n], guard);

        r = fresh(y);
        Magnitudes(c.data(), r.data(), n, SimdLevel::kSse2);
        // The expected value is itself computed in float with rounded squares, so a few units in
        // the last place are allowed instead of equality.
        for (unsigned i = 0; i < n; ++i) EXPECT_FLOAT_EQ(r[i], std::sqrt(x[i] * x[i] + y[i] * y[i]));
        EXPECT_EQ(r[n], guard);

        std::vector<Complex32> z = d;
        z[n] = {guard, guard};
        ComplexMultiply(c.data(), z.data(), n);
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_FLOAT_EQ(z[i].re, d[i].re * c[i].re - d[i].im * c[i].im);
            EXPECT_FLOAT_EQ(z[i].im, d[i].re * c[i].im + d[i].im * c[i].re);
        }
        EXPECT_EQ(z[n].re, guard);

        z[n] = {guard, guard};
        ComplexConjugate(c.data(), z.data(), n);
        for (unsigned i = 0; i < n; ++i) EXPECT_EQ(z[i].im, -c[i].im);
        EXPECT_EQ(z[n].im, guard);

        z[n] = {guard, guard};
        PolarToCart(x.data(), phase.data(), z.data(), n);
        for (unsigned i = 0; i < n; ++i) {
            EXPECT_NEAR(z[i].re, x[i] * std::cos(phase[i]), 1e-5f);
            EXPECT_NEAR(z[i].im, x[i] * std::sin(phase[i]), 1e-5f);
        }
        EXPECT_EQ(z[n].re, guard);

        // Extremes placed in the last element, and a tie just before it.
        std::vector<float> e(n, 0.0f);
        // The other elements are zero, so the extreme is found only if the scan reaches the last
        // element, which for many of these lengths lies in the tail.
        e[n - 1] = -2.0f;
        unsigned index = 99;
        EXPECT_EQ(MinIndex(e.data(), n, &index, SimdLevel::kSse2), -2.0f);
        EXPECT_EQ(index, n - 1);
        e[n - 1] = 2.0f;
        EXPECT_EQ(MaxIndex(e.data(), n, &index, SimdLevel::kSse2), 2.0f);
        EXPECT_EQ(index, n - 1);
        // With a single element n - 2 would wrap around to a huge unsigned index.
        if (n > 1) {
            // At length 9 the tie stands at 7 and 8, the end of a group of eight and the tail
            // after it, so an equal value in the tail must not replace the earlier one.
            e[n - 2] = 2.0f;
            EXPECT_EQ(MaxIndex(e.data(), n, &index, SimdLevel::kSse2), 2.0f);
            EXPECT_EQ(index, n - 2);
        }
    }
}

}  // namespace
}  // namespace quenlith::kit
