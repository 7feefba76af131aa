// LUPREP_ASSERT(condition): checks an invariant the code relies on in debug builds and compiles
// to nothing (the condition is not evaluated) when NDEBUG is defined, as in Release builds.
// A failed check prints the condition with its file and line on standard error and aborts.
#ifndef LUPREP_BASE_DEBUG_ASSERT_H
#define LUPREP_BASE_DEBUG_ASSERT_H

#ifdef NDEBUG
#define LUPREP_ASSERT(condition) ((void)0)
#else
#include <cstdio>
#include <cstdlib>
#define LUPREP_ASSERT(condition)                                                                   \
    ((condition)                                                                                   \
         ? (void)0                                                                                 \
         : (std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition), \
            std::abort()))
#endif

#endif  // LUPREP_BASE_DEBUG_ASSERT_H
