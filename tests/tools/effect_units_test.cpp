// The command-line host's pitch and timbre units against the dialogs'
// slider mapping.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/dsp_helpers.h"
#include "settings/CSettings.h"
#include "tools/effect_module.h"
#include "tools/effect_units.h"

using namespace quenlith::host;

TEST(EffectUnits, EverySliderValueAndItsPercentLabelComeBackAsThatValue) {
    // Covers each of the 201 slider positions in both directions: value to factor, and factor or
    // percent label back to value.
    for (int v = -100; v <= 100; ++v) {
        SCOPED_TRACE(v);
        const Amount slider = FromSlider(v);
        EXPECT_EQ(slider.factor, ParameterToFactor(v));
        EXPECT_EQ(slider.slider, v);
        EXPECT_EQ(FromFactor(ParameterToFactor(v)).slider, v);
        EXPECT_EQ(NearestSlider(ParameterToFactor(v)), v);
        // The percent the dialog shows: whole above 100 %, halves below.
        const double percent = v >= 0 ? 100.0 + v : (v + 100) / 2.0 + 50.0;
        // For example, -1 is labelled 99.5 and -30 is labelled 85; both must lead back to the same
        // slider value.
        const Amount label = FromPercent(percent);
        EXPECT_EQ(label.slider, v);
        // Compared as float because going through the percent may change the last bits of the
        // double.
        EXPECT_EQ(static_cast<float>(label.factor), static_cast<float>(ParameterToFactor(v)));
        // Below zero a label can end in a half, which the whole-number result cannot be compared
        // with.
        if (v >= 0) {
            EXPECT_EQ(ParameterToPercent(v), static_cast<int>(percent));
        }
    }
    EXPECT_EQ(FromSlider(250).slider, 100);  // held within the slider's range
    EXPECT_EQ(FromSlider(-250).factor, 0.5);
}

TEST(EffectUnits, MusicalUnitsGiveTheExactFactorAndASliderOnlyWhereOneMatches) {
    struct Case {
        Amount amount;
        double factor;
        // Set only where a slider position has exactly this factor; `nearest` is the closest
        // position in any case.
        std::optional<int> slider;
        int nearest;
    };
    // Three semitones down give 0.8409, or 84.09 %. Below 100 % a slider step is half a percent,
    // so that is step -31.8 and the nearest is -32. 702 cents give 1.50004, close to slider 50 but
    // not equal to it.
    const Case cases[] = {
        {FromSemitones(12), 2.0, 100, 100},
        {FromSemitones(-12), 0.5, -100, -100},
        {FromSemitones(0), 1.0, 0, 0},
        {FromSemitones(3), std::pow(2.0, 0.25), std::nullopt, 19},
        {FromSemitones(-3), std::pow(2.0, -0.25), std::nullopt, -32},
        {FromSemitones(-2.5), std::pow(2.0, -2.5 / 12), std::nullopt, -27},
        {FromCents(-1200), 0.5, -100, -100},
        {FromCents(702), std::pow(2.0, 0.585), std::nullopt, 50},
        {FromFactor(1.5), 1.5, 50, 50},
        {FromPercent(118.92), 1.1892, std::nullopt, 19},
        {FromPercent(199.6), 1.996, std::nullopt, 100},  // not rounded up to 200 %
        {FromPercent(99.5), 0.995, -1, -1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.factor);
        EXPECT_NEAR(tc.amount.factor, tc.factor, 1e-15);
        EXPECT_EQ(tc.amount.slider, tc.slider);
        EXPECT_EQ(NearestSlider(tc.amount.factor), tc.nearest);
    }
    // A factor of 2^0.25 is a quarter of an octave, 300 of its 1200 cents.
    EXPECT_NEAR(Cents(std::pow(2.0, 0.25)), 300.0, 1e-9);
    EXPECT_EQ(Describe(std::pow(2.0, 0.25)), "x1.18921 (+300.0 cents)");
    EXPECT_EQ(Describe(0.75), "x0.75 (-498.0 cents)");
    EXPECT_EQ(Describe(1.0), "x1 (unchanged)");
}

TEST(Utf16, RoundTripsPathsWithAnyCharacters) {
    // The samples include characters of two, three and four UTF-8 bytes.
    for (const std::string text : {"plain.ini", "caf\xc3\xa9/\xe2\x82\xac.ini", "\xf0\x9f\x8e\xb5 voice"}) {
        EXPECT_EQ(Utf8(Utf16(text).c_str()), text);
    }
    // A round trip would also pass if both conversions were wrong in matching ways, so the UTF-16
    // itself is checked, including a character that needs a surrogate pair.
    EXPECT_EQ(Utf16("\xe2\x82\xac"), u"\u20ac");
    EXPECT_EQ(Utf16("\xf0\x9f\x8e\xb5"), u"\U0001F3B5");
}
