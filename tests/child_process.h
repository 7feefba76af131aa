// Runs a piece of test code in a forked child and returns its exit status and the exact bytes it
// wrote on stdout and stderr. For code that ends the process, or that uses process-wide state
// (getopt) which must start fresh in every case.
#ifndef LUPREP_TESTS_CHILD_PROCESS_H
#define LUPREP_TESTS_CHILD_PROCESS_H

#include <cstdint>
#include <functional>
#include <string>

// Defined under AddressSanitizer, ThreadSanitizer or MemorySanitizer, whose own reservations of
// address space defeat a limit on it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUPREP_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define LUPREP_TEST_UNDER_SANITIZER 1
#endif
#endif

namespace luprep_test {

struct ChildOutcome {
    int exit_status = -1;  // status passed to exit(), or -1 when the child was killed by a signal
    std::string out;       // everything written on stdout
    std::string err;       // everything written on stderr
};

// Forks; the child runs body with stdout and stderr redirected to files and then calls exit(0)
// (so that atexit work such as a leak check still runs). The parent waits and collects.
ChildOutcome run_in_child(const std::function<void()> &body);

// Splits an error line "[ERROR] <file>:<line> --- <message>" at the start of text. Returns false
// when text does not start with that prefix; otherwise sets file, line and message (the rest of
// text, byte for byte).
bool split_error_line(const std::string &text, std::string &file, int &line, std::string &message);

// Address space in use by this process, from /proc/self/statm with 4 KiB pages (0 where that
// cannot be read), for a child that limits its own (RLIMIT_AS) to what it uses plus some room.
uint64_t address_space_bytes();

}  // namespace luprep_test

#endif  // LUPREP_TESTS_CHILD_PROCESS_H
