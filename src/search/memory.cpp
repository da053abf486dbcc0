// Large zeroed blocks on 2 MB pages where the system offers them.

#include "search/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr size_t LARGE_PAGE = size_t(2) << 20;

size_t roundToLargePages(size_t bytes) { return (bytes + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1); }

} // namespace

void *allocateLargeBlock(size_t bytes) {
    const size_t size = roundToLargePages(bytes);
    if (size < bytes) return nullptr; // the request wrapped around

    // Map one large page more than needed, then give back the slack before and after the
    // aligned part.
    void *raw = mmap(nullptr, size + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (begin + LARGE_PAGE - 1) & ~uintptr_t(LARGE_PAGE - 1);
    if (aligned > begin) munmap(raw, aligned - begin);
    if (aligned + size < begin + size + LARGE_PAGE)
        munmap(reinterpret_cast<void *>(aligned + size), begin + size + LARGE_PAGE - aligned - size);

    // Only advice: where it is refused the block still works with small pages.
    void *block = reinterpret_cast<void *>(aligned);
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

void freeLargeBlock(void *block, size_t bytes) {
    if (block != nullptr) munmap(block, roundToLargePages(bytes));
}
