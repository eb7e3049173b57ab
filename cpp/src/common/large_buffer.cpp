#include "quelm/common/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace quelm {

namespace {

// Blocks from this size ask for huge pages where the system offers them on
// request: one page fault then maps 2 MiB instead of 4 KiB.
constexpr std::size_t kHugePage = std::size_t(1) << 21;

std::size_t mapped_size(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* large_allocate(std::size_t bytes) {
    if (bytes < kLargeBlockBytes) {
        void* p = std::malloc(bytes == 0 ? 1 : bytes);
        if (!p) throw std::bad_alloc();
        return p;
    }
    if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
    const std::size_t size = mapped_size(bytes);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    if (size >= kHugePage) madvise(p, size, MADV_HUGEPAGE);
#endif
    return p;
}

void large_free(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kLargeBlockBytes) {
        std::free(p);
        return;
    }
    munmap(p, mapped_size(bytes));
}

}  // namespace quelm
