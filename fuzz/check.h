// Property checks of the fuzz targets. A failed check prints the condition and two numbers that
// locate the failure (a row and a column, a status ...) and aborts, so that libFuzzer reports
// it and saves the input.
#ifndef LUPREP_FUZZ_CHECK_H
#define LUPREP_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

namespace luprep_fuzz {

[[noreturn]] inline void check_failed(const char *condition, long a, long b) {
    std::fprintf(stderr, "check failed: %s (%ld, %ld)\n", condition, a, b);
    std::abort();
}

}  // namespace luprep_fuzz

#define CHECK_AT(condition, a, b)                                                      \
    do {                                                                               \
        if (!(condition)) luprep_fuzz::check_failed(#condition, (long)(a), (long)(b)); \
    } while (0)
#define CHECK(condition) CHECK_AT(condition, 0, 0)

#endif  // LUPREP_FUZZ_CHECK_H
