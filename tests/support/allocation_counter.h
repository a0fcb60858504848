#pragma once
// Counts the calls of the global operator new in a test binary, to show
// that a piece of code allocates nothing, and makes a chosen one fail, to
// show how code copes with running out of memory.

#include <cstddef>

namespace quenlith::test {

// The number of global operator new calls so far (all threads).
std::size_t AllocationCount();

// While it lives, the n-th global operator new on this thread from its
// construction on (1-based) throws std::bad_alloc (the nothrow forms return
// null); every other allocation succeeds.
class FailingAllocation {
public:
    explicit FailingAllocation(std::size_t n);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
    // Whether the chosen allocation has happened (and failed).
    bool Happened() const;
};

}  // namespace quenlith::test
