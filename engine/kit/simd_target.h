#pragma once
// Attributes for code that one build compiles for more than one instruction
// set (GCC and Clang on x86).
//
// QUENLITH_AVX2_TARGET compiles a function for processors with AVX2 (no FMA:
// the AVX2 kernels round exactly like the SSE2 ones); it runs only where the
// processor check chose that level.
//
// QUENLITH_TWIN_BODY marks a body that is compiled into each of its callers,
// so that a baseline function and an AVX2 one can share it: inside the AVX2
// one the compiler gives the same SSE and scalar operations their VEX
// encoding, which rounds alike. That matters in 32-bit code. Once a 32-bit
// process has run a 256-bit instruction, it runs legacy-encoded SSE
// instructions about 1.5 times slower, even after vzeroupper (which clears
// only the eight registers that 32-bit code can name); VEX-encoded ones keep
// their full speed. So at the AVX2 level the scalar and four-wide steps
// between the 8-wide kernels run as VEX twins.

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__)) && defined(__SSE2__)
#define QUENLITH_HAS_AVX2_TARGET 1
#define QUENLITH_AVX2_TARGET __attribute__((target("avx2")))
#else
#define QUENLITH_HAS_AVX2_TARGET 0
#define QUENLITH_AVX2_TARGET
#endif

#if defined(__GNUC__)
#define QUENLITH_TWIN_BODY inline __attribute__((always_inline))
#else
#define QUENLITH_TWIN_BODY inline
#endif
