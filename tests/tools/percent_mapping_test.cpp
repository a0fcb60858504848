// The command-line host's inverse of the dialog's percent labels.
#include <gtest/gtest.h>

#include "engine/dsp_helpers.h"
#include "settings/CSettings.h"
#include "tools/effect_module.h"

using quenlith::host::PercentToParameter;

TEST(PercentToParameter, EveryLabelMapsToASliderValueShowingIt) {
    for (int percent = 50; percent <= 200; ++percent) {
        const int value = PercentToParameter(percent);
        EXPECT_GE(value, -100);
        EXPECT_LE(value, 100);
        EXPECT_EQ(ParameterToPercent(value), percent) << percent;
        // Factor and label agree: the factor is the percent over 100.
        EXPECT_NEAR(ParameterToFactor(value), percent / 100.0, 1e-12) << percent;
    }
    EXPECT_EQ(PercentToParameter(75), -50);
    EXPECT_EQ(PercentToParameter(150), 50);
    EXPECT_EQ(PercentToParameter(99.6), -1);  // nearest slider step
}

TEST(Utf16, RoundTripsPathsWithAnyCharacters) {
    for (const std::string text : {"plain.ini", "caf\xc3\xa9/\xe2\x82\xac.ini", "\xf0\x9f\x8e\xb5 voice"}) {
        EXPECT_EQ(quenlith::host::Utf8(quenlith::host::Utf16(text).c_str()), text);
    }
    EXPECT_EQ(quenlith::host::Utf16("\xe2\x82\xac"), u"\u20ac");
    EXPECT_EQ(quenlith::host::Utf16("\xf0\x9f\x8e\xb5"), u"\U0001F3B5");
}
