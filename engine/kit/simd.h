#pragma once
// Which vector instructions the kit's kernels use. Every level gives the
// same bits: a wider level runs the same operations, in the same order, on
// more values at once. A plan reads the level once, when it is created, so
// nothing on the audio path asks for it.

namespace quenlith::kit {

enum class SimdLevel {
    kSse2,  // every x86 machine the module supports
    kAvx2,  // 8-wide float arithmetic; used only where the processor has it
};

// The level plans created from now on use: the one asked for (by
// SetSimdLevel, else by the environment variable QUENLITH_SIMD=sse2|avx2,
// read once), lowered to what the processor and the build support.
SimdLevel CurrentSimdLevel();

// Asks for a level (tests, benchmarks); a level the processor lacks falls
// back to the next lower one.
void SetSimdLevel(SimdLevel level);

// Whether this processor and build can run the level at all.
bool SimdLevelSupported(SimdLevel level);

}  // namespace quenlith::kit
