// libFuzzer target: parse_arguments, print_config and free_config on arbitrary argument vectors.
//
// The input is split at its zero bytes into words: argv[0] (the program name), argv[1] (the
// matrix name) and the options; an empty input gives argc = 0. parse_arguments ends the
// process on a line it cannot use and keeps the C library's getopt state, so every input runs
// in a child process of its own. The child must end with status 0 (line accepted) or 1 (line
// refused, with a message); a signal, a sanitizer report or any other status aborts the fuzzer,
// which then saves the input. The child's coverage reaches libFuzzer through child_coverage.h.
//
// Set LUPREP_FUZZ_TRACE to keep the child's stdout and stderr (for reproducing an input).
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <luprep/cmdline.h>

#include "child_coverage.h"

// AddressSanitizer options compiled into this target (ASAN_OPTIONS overrides them). Freed
// memory waits in a quarantine of 256 MB by default; over a long run that fills and makes every
// fork copy the page tables of all of it. A parse frees a few strings, so 16 MB still catches
// any use after free in it.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=16";
}

namespace {

constexpr size_t kMaxWords = 64;
constexpr int kSanitizerReport = 86;  // child statuses that are neither 0 nor 1
constexpr int kBrokenContract = 87;
constexpr int kLeak = 88;
constexpr unsigned kChildSeconds = 10;  // a child still running by then is killed by SIGALRM

// ---- the child ----

bool trace_enabled() {
    static const bool enabled = std::getenv("LUPREP_FUZZ_TRACE") != nullptr;
    return enabled;
}

[[noreturn]] void end_child(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    luprep_fuzz::publish_child_coverage();
    _exit(status);
}

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "fuzz_cmdline: %s\n", what);
    end_child(kBrokenContract);
}

// exit() inside the library runs this first (handlers run in reverse order of registration):
// it ends the child with the library's status before the inherited handlers of libFuzzer (which
// would report the exit as a crash) and of LeakSanitizer (the process-ending errors release
// nothing, by contract) can run. A refused line ends with status 1; an accepted one returns.
void on_library_exit(int status, void *) {
    if (status == 0) broken("the library called exit(0)");
    end_child(status);
}

void on_sanitizer_report() {
    end_child(kSanitizerReport);
}

// An argument of -o is a later word or the end of one.
bool is_word_or_suffix(const char *s, int argc, char **argv) {
    const size_t length = std::strlen(s);
    for (int i = 2; i < argc; ++i) {
        const size_t word = std::strlen(argv[i]);
        if (word >= length && std::strcmp(argv[i] + (word - length), s) == 0) return true;
    }
    return false;
}

// Whether p points into the storage of one of the words (a borrowed string, not a copy).
bool points_into_words(const char *p, int argc, char **argv) {
    const auto at = (uintptr_t)p;
    for (int i = 0; i < argc; ++i) {
        const auto begin = (uintptr_t)argv[i];
        if (at >= begin && at <= begin + std::strlen(argv[i])) return true;
    }
    return false;
}

[[noreturn]] void run_child(int argc, char **argv) {
    signal(SIGABRT, SIG_DFL);  // an abort ends the child by the signal, seen by the parent
    signal(SIGALRM, SIG_DFL);
    alarm(kChildSeconds);
    __sanitizer_set_death_callback(on_sanitizer_report);
    on_exit(on_library_exit, nullptr);
    if (!trace_enabled()) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        close(null_fd);
    }
    static char stdout_buffer[BUFSIZ];  // no heap buffer, so the leak count below stays exact
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    optind = 0;  // glibc: 0 re-initialises the whole scanner, not only the position
    opterr = 1;

    const size_t heap_before = __sanitizer_get_current_allocated_bytes();
    Config config{};
    parse_arguments(argc, argv, &config);
    // Accepted: the record holds its own copies of the words it took.
    if (argc < 2) broken("parse_arguments returned without a matrix name");
    if (!config.matrix_name || std::strcmp(config.matrix_name, argv[1]) != 0 ||
        points_into_words(config.matrix_name, argc, argv))
        broken("matrix_name is not a copy of the first word after the program name");
    if (config.output_file && (!is_word_or_suffix(config.output_file, argc, argv) ||
                               points_into_words(config.output_file, argc, argv)))
        broken("output_file is not a copy of an argument of -o");
    print_config(&config);
    free_config(&config);
    if (config.matrix_name || config.output_file) broken("free_config left a string behind");
    free_config(&config);  // a second call does nothing
    if (__sanitizer_get_current_allocated_bytes() > heap_before &&
        __lsan_do_recoverable_leak_check() != 0)
        end_child(kLeak);
    end_child(0);
}

// ---- the input ----

// The words of the input; none for an empty input (argc 0, as execve allows).
std::vector<std::string> split_words(const uint8_t *data, size_t size) {
    if (size == 0) return {};
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size && words.size() <= kMaxWords; ++i) {
        if (data[i] == 0) {
            words.emplace_back();
        } else {
            words.back().push_back((char)data[i]);
        }
    }
    if (words.size() > kMaxWords) words.resize(kMaxWords);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words = split_words(data, size);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = (int)words.size();

    luprep_fuzz::prepare_child_coverage();
    std::fflush(stdout);  // nothing buffered may be written twice
    std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fuzz_cmdline: fork");
        std::abort();
    }
    if (child == 0) run_child(argc, argv.data());

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("fuzz_cmdline: waitpid");
            std::abort();
        }
    }
    luprep_fuzz::merge_child_coverage();
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)) return 0;
    if (WIFEXITED(status)) {
        std::fprintf(stderr, "fuzz_cmdline: child exited with status %d%s\n", WEXITSTATUS(status),
                     WEXITSTATUS(status) == kSanitizerReport  ? " (sanitizer report)"
                     : WEXITSTATUS(status) == kBrokenContract ? " (broken contract)"
                     : WEXITSTATUS(status) == kLeak           ? " (leak)"
                                                              : "");
    } else if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "fuzz_cmdline: child killed by signal %d (%s)\n", WTERMSIG(status),
                     strsignal(WTERMSIG(status)));
    }
    std::fprintf(stderr, "fuzz_cmdline: rerun with LUPREP_FUZZ_TRACE=1 to see its output\n");
    std::abort();
}
