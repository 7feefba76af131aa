// Property checks of the fuzz targets. A failed check prints the condition and two numbers that
// locate the failure (a row and a column, a status ...), or the fault that a check of testing/
// describes, and aborts, so that libFuzzer reports
// it and saves the input.
#ifndef LUPREP_FUZZ_CHECK_H
#define LUPREP_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace luprep_fuzz {

[[noreturn]] inline void check_failed(const char *condition, long a, long b) {
    std::fprintf(stderr, "check failed: %s (%ld, %ld)\n", condition, a, b);
    std::abort();
}

[[noreturn]] inline void fault_found(const char *check, const std::string &fault) {
    std::fprintf(stderr, "check failed: %s: %s\n", check, fault.c_str());
    std::abort();
}

}  // namespace luprep_fuzz

#define CHECK_AT(condition, a, b)                                                      \
    do {                                                                               \
        if (!(condition)) luprep_fuzz::check_failed(#condition, (long)(a), (long)(b)); \
    } while (0)
#define CHECK(condition) CHECK_AT(condition, 0, 0)
// A property check of testing/ that returns an empty string or the fault it found.
#define CHECK_NO_FAULT(check)                                          \
    do {                                                               \
        const std::string fault_ = (check);                            \
        if (!fault_.empty()) luprep_fuzz::fault_found(#check, fault_); \
    } while (0)

#endif  // LUPREP_FUZZ_CHECK_H
