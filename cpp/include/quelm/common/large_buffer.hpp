#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelm {

/// Blocks from this many bytes are mapped from the system and unmapped when
/// freed; smaller ones come from malloc, whose reuse of freed memory saves
/// the page faults that fresh mappings cost on every use (at 1 MiB and
/// below, those made a 100,000-row fit measurably slower).
constexpr std::size_t kLargeBlockBytes = std::size_t(1) << 22;

/// Memory for a large temporary of the engine (a fold's copy, a node's
/// filled rows, a column's candidates). Freed, it goes straight back to the
/// system. From malloc it would be carved from the calling thread's arena:
/// each pool thread has its own, and an arena keeps the free space at its
/// top (up to tens of megabytes once malloc's thresholds have grown) for the
/// rest of the process, where `malloc_trim` does not reach it. With one such
/// arena per thread, a large fit's resident memory crept up by over a hundred
/// megabytes of free space. Throws std::bad_alloc when the system refuses.
void* large_allocate(std::size_t bytes);

/// Frees what `large_allocate(bytes)` gave (the same `bytes`).
void large_free(void* p, std::size_t bytes) noexcept;

/// A standard allocator over `large_allocate`. Elements a container makes
/// without a value (`resize(n)`, `large_vector<double> v(n)`) are
/// default-initialised, so numbers are not zeroed: these buffers are written
/// before they are read, and a zeroing pass over megabytes would be wasted.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() noexcept = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(large_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { large_free(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const LargeAllocator<U>&) const noexcept {
        return false;
    }
};

template <class T>
using large_vector = std::vector<T, LargeAllocator<T>>;

}  // namespace quelm
