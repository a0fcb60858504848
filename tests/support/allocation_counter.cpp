/*
 * Replaces the global operator new and delete, so that tests can count allocations and make a
 * chosen one fail. The forms of new defined here lead to Allocate, which counts the call, throws
 * if the thread's countdown runs out and otherwise uses malloc; delete pairs with it through free.
 * The count covers all threads, while a FailingAllocation arms only the thread that creates it.
 */
#include "support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> allocations{0};
// Allocations on this thread until the one that fails; 0: none fails.
thread_local std::size_t untilFailure = 0;
thread_local bool failed = false;

void* Allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // With 2, the first call lowers it to 1 and succeeds, and the second reaches 0 and throws.
    // Zero also means off, so later calls succeed again.
    if (untilFailure != 0 && --untilFailure == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like a failure.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace quenlith::test {
std::size_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

FailingAllocation::FailingAllocation(std::size_t n) {
    failed = false;
    untilFailure = n;
}
FailingAllocation::~FailingAllocation() { untilFailure = 0; }
bool FailingAllocation::Happened() const { return failed; }
}  // namespace quenlith::test

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
