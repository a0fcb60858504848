/*
 * Picks the vector level: a level set by the program wins over the environment, and AVX2 falls
 * back to SSE2 where the processor or build lacks it.
 */
#include "engine/kit/simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace quenlith::kit {

namespace {

// -1: nothing asked for yet; otherwise a SimdLevel value.
std::atomic<int> requested{-1};

SimdLevel FromEnvironment() {
    const char* text = std::getenv("QUENLITH_SIMD");
    // Only the exact text sse2 lowers the level; an unset variable or other text asks for AVX2.
    if (text != nullptr && std::strcmp(text, "sse2") == 0) return SimdLevel::kSse2;
    return SimdLevel::kAvx2;
}

bool HasAvx2() {
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace

bool SimdLevelSupported(SimdLevel level) {
    if (level == SimdLevel::kSse2) return true;
    static const bool avx2 = HasAvx2();
    return avx2;
}

SimdLevel CurrentSimdLevel() {
    int level = requested.load(std::memory_order_relaxed);
    if (level < 0) {
        // Read at most once and not stored in requested, so a later SetSimdLevel still takes
        // effect.
        static const SimdLevel fromEnvironment = FromEnvironment();
        level = static_cast<int>(fromEnvironment);
    }
    const SimdLevel wanted = static_cast<SimdLevel>(level);
    return SimdLevelSupported(wanted) ? wanted : SimdLevel::kSse2;
}

void SetSimdLevel(SimdLevel level) { requested.store(static_cast<int>(level), std::memory_order_relaxed); }

}  // namespace quenlith::kit
