// Coverage of forked children: the inline 8-bit counters copied through a MAP_SHARED mapping.
//
// The counters of every instrumented object of a statically linked program lie in one section,
// __sancov_cntrs, which the linker brackets with __start___sancov_cntrs and
// __stop___sancov_cntrs. The coverage instrumentation declares those two symbols in every file
// it instruments, so this file must be compiled without it (-fno-sanitize=fuzzer): a second
// declaration in an instrumented file would make the compiler rename its own and lose the
// counters of that file.
#include "child_coverage.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern "C" uint8_t __stop___sancov_cntrs[] __attribute__((weak));

namespace luprep_fuzz {
namespace {

uint8_t *shared_counters = nullptr;  // the child's counters, as it left them

size_t counter_count() {
    if (!__start___sancov_cntrs || !__stop___sancov_cntrs) return 0;
    return (size_t)(__stop___sancov_cntrs - __start___sancov_cntrs);
}

}  // namespace

void prepare_child_coverage() {
    const size_t count = counter_count();
    if (count == 0) return;
    if (!shared_counters) {
        void *p = mmap(nullptr, count, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::perror("child coverage: mmap");
            std::abort();
        }
        shared_counters = static_cast<uint8_t *>(p);
    }
    std::memset(shared_counters, 0, count);
}

void publish_child_coverage() {
    if (shared_counters) std::memcpy(shared_counters, __start___sancov_cntrs, counter_count());
}

void merge_child_coverage() {
    if (!shared_counters) return;
    for (size_t i = 0, count = counter_count(); i < count; ++i)
        __start___sancov_cntrs[i] = std::max(__start___sancov_cntrs[i], shared_counters[i]);
}

}  // namespace luprep_fuzz
