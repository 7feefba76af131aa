// Transparent huge pages for large working arrays, and pages given back when their contents
// are dead (internal; Linux only, advice only).
#ifndef LUPREP_BASE_HUGE_PAGES_H
#define LUPREP_BASE_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace luprep::detail {

// Arrays of at least this many bytes are worth backing with huge pages.
constexpr size_t kHugePageAdviceBytes = (size_t)4 << 20;

// Asks the kernel to back the whole pages of [p, p + bytes) with transparent huge pages. The
// matching phases reach their arrays at random positions; with 4 KiB pages every such access
// on a large matrix also misses the TLB, and the first touch of each page is a fault. Advice
// only: where the kernel declines (or off Linux) nothing changes, results never do.
inline void advise_huge_pages(void *p, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    if (p == nullptr || bytes < kHugePageAdviceBytes) return;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const uintptr_t page = (uintptr_t)page_size;
    const uintptr_t begin = ((uintptr_t)p + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)p + bytes) & ~(page - 1);
    if (end > begin) madvise((void *)begin, end - begin, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Tells the kernel that the whole pages of [p, p + bytes) hold nothing that will be read again:
// it takes them back, and a later write finds a fresh zeroed page. The memory stays allocated;
// only what the process keeps resident shrinks. Spans under kHugePageAdviceBytes are left as
// they are (not worth a system call). Advice only: where the kernel declines nothing changes.
inline void give_back_pages(void *p, size_t bytes) {
#if defined(MADV_DONTNEED)
    if (p == nullptr || bytes < kHugePageAdviceBytes) return;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const uintptr_t page = (uintptr_t)page_size;
    const uintptr_t begin = ((uintptr_t)p + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)p + bytes) & ~(page - 1);
    if (end > begin) madvise((void *)begin, end - begin, MADV_DONTNEED);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace luprep::detail

#endif  // LUPREP_BASE_HUGE_PAGES_H
