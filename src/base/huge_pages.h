// Transparent huge pages for large working arrays, and pages given back when their contents
// are dead (internal; Linux only, advice only).
#ifndef LUPREP_BASE_HUGE_PAGES_H
#define LUPREP_BASE_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace luprep::detail {

// Arrays of at least this many bytes are worth backing with huge pages.
constexpr size_t kHugePageAdviceBytes = (size_t)4 << 20;

#if defined(__linux__)
// madvise(advice) on the whole pages of [p, p + bytes), when they span at least
// kHugePageAdviceBytes (a smaller span is not worth a system call).
inline void advise_whole_pages(void *p, size_t bytes, int advice) {
    if (p == nullptr || bytes < kHugePageAdviceBytes) return;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const uintptr_t page = (uintptr_t)page_size;
    const uintptr_t begin = ((uintptr_t)p + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)p + bytes) & ~(page - 1);
    if (end > begin) madvise((void *)begin, end - begin, advice);
}
#endif

// Asks the kernel to back the whole pages of [p, p + bytes) with transparent huge pages. The
// matching phases reach their arrays at random positions; with 4 KiB pages every such access
// on a large matrix also misses the TLB, and the first touch of each page is a fault. Advice
// only: where the kernel declines (or off Linux) nothing changes, results never do.
inline void advise_huge_pages(void *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    advise_whole_pages(p, bytes, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Tells the kernel that the whole pages of [p, p + bytes) hold nothing that will be read again:
// it takes them back, and a later write finds a fresh zeroed page. The memory stays allocated;
// only what the process keeps resident shrinks. Advice only, as above.
inline void give_back_pages(void *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
    advise_whole_pages(p, bytes, MADV_DONTNEED);
#else
    (void)p;
    (void)bytes;
#endif
}

// An allocator for std::vector that gives the large arrays the advice above before their
// first touch (the vector's own initialisation), through malloc.
template <typename T>
struct HugePageAllocator {
    using value_type = T;
    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U> &) {}
    T *allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void *p = std::malloc(count * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        advise_huge_pages(p, count * sizeof(T));
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) { std::free(p); }
    template <typename U>
    bool operator==(const HugePageAllocator<U> &) const { return true; }
    template <typename U>
    bool operator!=(const HugePageAllocator<U> &) const { return false; }
};

}  // namespace luprep::detail

#endif  // LUPREP_BASE_HUGE_PAGES_H
