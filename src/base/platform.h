// Calls whose form differs between the systems the library is built on (internal), each with a
// portable fallback: Linux (glibc, musl) and macOS are built for; elsewhere the fallback is used.
//
// Other system-specific calls are guarded where they are made, by the macro that names them:
// sched_getaffinity (run_control.cpp, __linux__ and CPU_COUNT), madvise(MADV_HUGEPAGE)
// (huge_pages.h), posix_fadvise (mm_source.cpp, POSIX_FADV_SEQUENTIAL), getopt's "+" (cmdline.cpp,
// __GLIBC__). None of them changes a result: they only name, hint or advise.
#ifndef LUPREP_BASE_PLATFORM_H
#define LUPREP_BASE_PLATFORM_H

#include <cstddef>
#include <cstring>

#include <pthread.h>

namespace luprep::detail {

// The last byte equal to c in [p, p + size), or null when there is none, by a backward loop.
inline const char *find_last_byte_by_loop(const char *p, char c, size_t size) {
    while (size > 0) {
        if (p[--size] == c) return p + size;
    }
    return nullptr;
}

// The same byte by memrchr, a GNU and BSD extension that Linux's C libraries have and macOS's
// has not; elsewhere by the loop.
inline const char *find_last_byte(const char *p, char c, size_t size) {
#if defined(__linux__)
    return static_cast<const char *>(memrchr(p, c, size));
#else
    return find_last_byte_by_loop(p, c, size);
#endif
}

// Names the calling thread (at most 15 characters; what `top -H` and debuggers show). Linux takes
// the thread and the name, macOS names only the calling thread; elsewhere threads stay unnamed.
inline void name_this_thread(const char *name) {
#if defined(__APPLE__)
    pthread_setname_np(name);
#elif defined(__linux__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

// Tells the processor that the calling thread spins on a flag (a short wait inside a loop).
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

}  // namespace luprep::detail

#endif  // LUPREP_BASE_PLATFORM_H
