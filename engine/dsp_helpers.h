#pragma once
// Small numeric helpers shared by the engine's processors.

#include "engine/kit/simd.h"

// Smallest k with 2^k >= x, for x >= 1 (0 for x <= 1). Computed from a
// single-precision base-2 logarithm, which is exact for every x up to 2^20.
int CeilLog2(unsigned x);

// Slider value v (-100 ... 100) to the factor the engines use (0.5 ... 2.0):
// (v + 100) / 200 + 0.5 below 0, (v + 100) / 100 from 0 up. The pitch and
// timbre sliders of every host share this one mapping.
double ParameterToFactor(int value);

// Linear-interpolation resampling of inCount values onto outCount values.
// The step and every position are rounded to 32-bit floats; the last output
// repeats the last input, and equal counts copy. Both counts must be >= 1.
void ResampleLinear(const float* in, unsigned inCount, float* out, unsigned outCount);
// The same at a SIMD level chosen beforehand (same bits at every level).
void ResampleLinear(const float* in, unsigned inCount, float* out, unsigned outCount,
                    quenlith::kit::SimdLevel level);
