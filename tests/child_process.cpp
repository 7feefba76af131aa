// Forked children for tests of process-ending code: exit status and exact output bytes.
#include "child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include <sys/wait.h>
#include <unistd.h>

namespace luprep_test {
namespace {

// Everything in f from the start, whatever its current offset (shared with the child).
std::string read_all(std::FILE *f) {
    std::string text;
    std::rewind(f);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    return text;
}

}  // namespace

ChildOutcome run_in_child(const std::function<void()> &body) {
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    if (out == nullptr || err == nullptr) std::abort();
    // Unflushed output of the parent would otherwise be written a second time by the child.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        body();
        std::exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildOutcome outcome;
    outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = read_all(out);
    outcome.err = read_all(err);
    std::fclose(out);
    std::fclose(err);
    return outcome;
}

bool split_error_line(const std::string &text, std::string &file, int &line, std::string &message) {
    static const std::regex prefix(R"(^\[ERROR\] ([^\n]+):([0-9]+) --- )");
    std::smatch match;
    if (!std::regex_search(text, match, prefix)) return false;
    file = match[1];
    line = std::stoi(match[2]);
    message = match.suffix();
    return true;
}

uint64_t address_space_bytes() {
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long long pages = 0;
    const int got = std::fscanf(f, "%llu", &pages);
    std::fclose(f);
    return got == 1 && sysconf(_SC_PAGESIZE) == 4096 ? pages * 4096ULL : 0;
}

}  // namespace luprep_test
