/*
 * Turns pitch and timbre amounts from any unit into one frequency factor, paired with a slider
 * value only where the engines would receive the same number.
 */
#include "tools/effect_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/dsp_helpers.h"

namespace quenlith::host {

Amount FromSlider(int value) {
    const int held = std::clamp(value, -100, 100);
    return Amount{ParameterToFactor(held), held};
}

int NearestSlider(double factor) {
    const double f = std::clamp(factor, kMinFactor, kMaxFactor);
    // Inverts the two-slope slider scale: 1.5 gives 0.5 * 100 = 50, while 0.75 gives -0.25 * 200 =
    // -50.
    const double value = f >= 1.0 ? (f - 1.0) * 100.0 : (f - 1.0) * 200.0;
    return std::clamp(static_cast<int>(std::lround(value)), -100, 100);
}

Amount FromFactor(double factor) {
    Amount amount{factor, std::nullopt};
    const int nearest = NearestSlider(factor);
    // Compares as 32-bit floats within one step of the nearest value: 1.18 finds 18, but 1.18921
    // (three semitones) equals none of 18, 19 and 20, so the slider stays empty.
    for (int v = std::max(nearest - 1, -100); v <= std::min(nearest + 1, 100); ++v)
        if (static_cast<float>(ParameterToFactor(v)) == static_cast<float>(factor)) amount.slider = v;
    return amount;
}

Amount FromSemitones(double semitones) { return FromFactor(std::exp2(semitones / 12.0)); }

Amount FromCents(double cents) { return FromFactor(std::exp2(cents / 1200.0)); }

double Cents(double factor) { return 1200.0 * std::log2(factor); }

std::string Describe(double factor) {
    char text[64];
    const double cents = Cents(factor);
    if (std::fabs(cents) < 0.05)
        std::snprintf(text, sizeof(text), "x%.6g (unchanged)", factor);
    else
        std::snprintf(text, sizeof(text), "x%.6g (%+.1f cents)", factor, cents);
    return text;
}

}  // namespace quenlith::host
