#pragma once
// Vectors whose storage starts on a 64-byte boundary, one cache line, for the
// buffers the kernels stream through: there no 32-byte access of the 8-wide
// kernels straddles two lines, and no 16-byte one of the 4-wide kernels.
// The heaps alone give less: glibc 16 bytes, Wine's 32-bit heap 8, and the
// 32-bit DLL ran its kernels 2 to 8 % slower on such buffers.

#include <cstddef>
#include <new>
#include <vector>

namespace quenlith::kit {

template <typename T, std::size_t kAlignment = 64>
struct AlignedAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = AlignedAllocator<U, kAlignment>;
    };
    AlignedAllocator() = default;
    template <typename U>
    AlignedAllocator(const AlignedAllocator<U, kAlignment>&) {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kAlignment}));
    }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{kAlignment}); }
    friend bool operator==(const AlignedAllocator&, const AlignedAllocator&) { return true; }
    friend bool operator!=(const AlignedAllocator&, const AlignedAllocator&) { return false; }
};

template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

}  // namespace quenlith::kit
