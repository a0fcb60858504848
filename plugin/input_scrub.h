#pragma once
// What the stream driver does to every input sample before the engines see
// it: NaN and infinities become 0.0, finite samples are limited to
// +-kInputLimit.
//
// The limit keeps every sum in the engines finite. The largest intermediate
// values are the autocorrelation's squared spectra of up to 32768 points
// (about 3.5e13 times the squared input level) and the timbre envelope (about
// 2.1e9 times the level): at 1e6 both stay more than ten orders of magnitude
// below FLT_MAX, whereas a finite input near 1e30 turns them into Inf and NaN.
// Every ordinary level passes unchanged, both floats scaled to +-1.0 and
// the integer-scaled floats some hosts send (+-32768 for 16-bit audio, the
// scale the splice search's whole-unit differences are made for).

#include <cstdint>

namespace quenlith {

constexpr float kInputLimit = 1.0e6f;

// Scrubs `count` samples in place, in one branch-free pass.
void ScrubInput(float* samples, uint32_t count);

// The same for a copy: `out` receives the scrubbed `in` (the two may be the
// same buffer, not otherwise overlap).
void ScrubInto(const float* in, float* out, uint32_t count);

}  // namespace quenlith
