#pragma once
// Counts the calls of the global operator new in a test binary, to show
// that a piece of code allocates nothing.

#include <cstddef>

namespace quenlith::test {

// The number of global operator new calls so far (all threads).
std::size_t AllocationCount();

// The number of global operator new calls so far on the calling thread.
std::size_t ThreadAllocationCount();

}  // namespace quenlith::test
