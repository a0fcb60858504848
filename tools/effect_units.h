#pragma once
// Pitch and timbre amounts in the units people use (semitones, cents,
// ratios, percent) and in the host dialogs' slider values, all as one
// frequency factor. A slider value v stands for (v + 100) / 100 from 0 up and
// (v + 100) / 200 + 0.5 below 0.

#include <optional>
#include <string>

namespace quenlith::host {

// The factors the channel engines take.
constexpr double kMinFactor = 0.5;
constexpr double kMaxFactor = 2.0;

struct Amount {
    double factor = 1.0;
    // The slider value whose factor the engines receive as the same 32-bit
    // float, where one has; the module's presets and entry points take only
    // these.
    std::optional<int> slider = 0;
};

// The slider value held within -100 ... 100.
Amount FromSlider(int value);
// Any factor; the slider value is found where one matches it.
Amount FromFactor(double factor);
inline Amount FromPercent(double percent) { return FromFactor(percent / 100.0); }
Amount FromSemitones(double semitones);
Amount FromCents(double cents);

// The slider value whose factor is nearest to `factor` (within the range).
int NearestSlider(double factor);
// 1200 log2(factor).
double Cents(double factor);
// "x1.18921 (+300.0 cents)"; "x1 (unchanged)" for 1.
std::string Describe(double factor);

}  // namespace quenlith::host
