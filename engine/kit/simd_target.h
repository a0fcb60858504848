#pragma once
// Attributes for code that one build compiles for more than one instruction
// set (GCC and Clang on x86).
//
// QUENLITH_AVX2_TARGET compiles a function for processors with AVX2 (no FMA:
// the AVX2 kernels round exactly like the SSE2 ones); it runs only where the
// processor check chose that level.
//
// RunAtLevel(level, body) runs `body`, a lambda marked QUENLITH_TWIN_LAMBDA,
// compiled twice from the one text: as the baseline, or at the AVX2 level
// inside an AVX2 function, where the compiler gives the same SSE and scalar
// operations their VEX encoding (and may run element-wise loops eight wide),
// which rounds alike. QUENLITH_TWIN_BODY marks a function that such a body
// calls, so that it is compiled into both. At the AVX2 level those steps run
// as VEX twins because legacy-encoded SSE between 256-bit kernels runs
// slower, notably in 32-bit code.
//
// Kernels written once for both widths take a lane type instead and are
// compiled twice, the second time inside an AVX2 region: engine/kit/lanes.h.

#include "engine/kit/simd.h"

// QUENLITH_HAS_AVX2_TARGET tells a file whether to compile its AVX2 kernels
// (and brings in their intrinsics).
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__)) && defined(__SSE2__)
#include <immintrin.h>
#define QUENLITH_HAS_AVX2_TARGET 1
#define QUENLITH_AVX2_TARGET __attribute__((target("avx2")))
#else
#define QUENLITH_HAS_AVX2_TARGET 0
#define QUENLITH_AVX2_TARGET
#endif

#if defined(__GNUC__)
#define QUENLITH_TWIN_LAMBDA __attribute__((always_inline))
#define QUENLITH_TWIN_BODY inline __attribute__((always_inline))
#else
#define QUENLITH_TWIN_LAMBDA
#define QUENLITH_TWIN_BODY inline
#endif

namespace quenlith::kit {

#if QUENLITH_HAS_AVX2_TARGET
template <typename Body>
QUENLITH_AVX2_TARGET void RunAsVexTwin(const Body& body) {
    body();
}
#endif

template <typename Body>
inline void RunAtLevel(SimdLevel level, const Body& body) {
#if QUENLITH_HAS_AVX2_TARGET
    if (level == SimdLevel::kAvx2) return RunAsVexTwin(body);
#endif
    (void)level;
    body();
}

}  // namespace quenlith::kit
