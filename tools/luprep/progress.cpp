// The progress line on a terminal, drawn through the library's progress callback, and the
// signals that end a run (SIGINT from Ctrl-C, SIGTERM, SIGHUP): the first asks the run to stop
// (the callback's return value cancels the library's call, and the run then removes its
// temporary files), a second one removes the temporary output files and ends the process at once.
// While the run waits in a call that may never return (opening a pipe, reading from one), the
// first signal ends the process at once too: a flag set just before such a call would never be
// looked at again, so the handler itself does what the run would do (see StopWait).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "tool.h"

namespace luprep_tool {
namespace {

// The first signal received, 0 before it. It and g_waiting are lock-free atomics (so the handler
// may use them) in one total order. The handler sets this one before it looks at g_waiting, and
// the run sets g_waiting before it looks at this one: a handler that finds no wait (one on
// another thread too; the pool's threads block these signals) has its flag seen by the run.
std::atomic<int> g_interrupted{0};
// Inside a StopWait: signals end the run at once (the texts are made before it is set).
std::atomic<int> g_waiting{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler uses them");

// Temporary files the handler removes on a second Ctrl-C (async-signal-safe: fixed storage).
constexpr size_t kPathBytes = 4096;
char g_temporaries[kTemporarySlots][kPathBytes];

struct StoppingSignal {
    int number;
    const char *name;
};
constexpr StoppingSignal kStoppingSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"},
                                               {SIGHUP, "SIGHUP"}};

// What a run stopped inside a StopWait writes, one entry per stopping signal: its error line on
// stderr and its JSON object (with --json) on standard output. Filled before the wait begins and
// only read while it lasts.
struct StopTexts {
    std::string err, out;
};
StopTexts g_stop_texts[std::size(kStoppingSignals)];

void write_all_of(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += (size_t)n;
    }
}

// Async-signal-safe: unlink, write and _exit only, on storage that nothing changes meanwhile.
extern "C" void on_interrupt(int signal) {
    const int earlier = g_interrupted.exchange(signal);
    const bool waiting = g_waiting.load() != 0;
    if (earlier != 0 || waiting) {
        for (int k = 0; k < kTemporarySlots; ++k)
            if (g_temporaries[k][0] != '\0') unlink(g_temporaries[k]);
        if (earlier == 0)  // the first signal: the run's own last words
            for (size_t k = 0; k < std::size(kStoppingSignals); ++k)
                if (kStoppingSignals[k].number == signal) {
                    write_all_of(STDERR_FILENO, g_stop_texts[k].err);
                    write_all_of(STDOUT_FILENO, g_stop_texts[k].out);
                }
        _exit(kExitBySignal + signal);
    }
}

constexpr double kQuietSeconds = 1.0;  // runs shorter than this draw no line

std::string megabytes(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", (double)bytes / 1e6);
    return text;
}

}  // namespace

// Reading and writing show how far they are (bytes and entries are what their time goes by);
// the phases of static pivoting show counts only: a row's cost or a search can take a million
// times another's (late searches are often far longer than early ones), so "k of n" would
// promise an end it does not know.
std::string progress_text(const luprep_progress &p, const std::string &subject) {
    switch (p.phase) {
        case LUPREP_PHASE_READ: {
            std::string text = "reading " + subject + ": " + megabytes(p.done);
            if (p.total > 0) {
                char percent[16];
                std::snprintf(percent, sizeof percent, " (%.0f%%)", 100.0 * p.done / p.total);
                text += " of " + megabytes(p.total) + percent;
            }
            return text;
        }
        case LUPREP_PHASE_COST_TRANSFORM:
            return "static pivoting: costs, " + with_commas(p.done) + " rows";
        case LUPREP_PHASE_INITIAL_MATCHING:
            return "static pivoting: initial matching, " + with_commas(p.done) + " rows matched";
        case LUPREP_PHASE_AUGMENTING_PATHS:
            return "static pivoting: augmenting paths, " + with_commas(p.done) + " searches run";
        case LUPREP_PHASE_FINAL:
            return "static pivoting: factors and permutation";
        case LUPREP_PHASE_WRITE: {
            std::string text = "writing " + subject + ": " + with_commas(p.done) + " entries";
            if (p.total > 0) text += " of " + with_commas(p.total);
            return text;
        }
        default:
            return "working";
    }
}

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

void install_interrupt_handler() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a read that waits on a pipe returns at once
    for (const StoppingSignal &signal : kStoppingSignals) sigaction(signal.number, &action, nullptr);
}

bool interrupted() {
    return g_interrupted.load() != 0;
}

Failure interruption() {
    const int signal = g_interrupted.load();
    return stopped_by(signal != 0 ? signal : SIGINT);
}

Failure stopped_by(int signal) {
    std::string what = "interrupted";  // Ctrl-C
    for (const StoppingSignal &s : kStoppingSignals)
        if (s.number == signal && signal != SIGINT) what = std::string("stopped by ") + s.name;
    return tool_failure(kExitBySignal + signal, "interrupted", "", what);
}

StopWait::StopWait(const StopTextsMaker &texts) {
    for (size_t k = 0; k < std::size(kStoppingSignals); ++k) {
        StopTexts &t = g_stop_texts[k];
        t.err.clear();
        t.out.clear();
        texts(kStoppingSignals[k].number, t.err, t.out);
    }
    // From here on the handler ends the run: callers look at the flag after this.
    g_waiting.store(1);
}

StopWait::~StopWait() {
    g_waiting.store(0);
}

void register_temporary(int slot, const char *path) {
    if (slot < 0 || slot >= kTemporarySlots) return;
    char *entry = g_temporaries[slot];
    entry[0] = '\0';  // cleared first, so the handler never sees half a name
    if (path == nullptr || std::strlen(path) >= kPathBytes) return;
    std::memcpy(entry + 1, path + 1, std::strlen(path));  // the rest, with its terminator
    entry[0] = path[0];
}

int progress_callback(const luprep_progress *p, void *data) {
    Progress &progress = *static_cast<Progress *>(data);
    if (progress.enabled && now_seconds() - progress.start_s >= kQuietSeconds) {
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, ", %.1f s", now_seconds() - progress.start_s);
        const std::string line = "\rluprep: " + progress_text(*p, progress.subject) + elapsed + "\033[K";
        if (write(STDERR_FILENO, line.data(), line.size()) > 0) progress.drawn = true;
    }
    return g_interrupted.load() != 0 ? 1 : 0;
}

void clear_progress(Progress &progress) {
    if (!progress.drawn) return;
    const char clear[] = "\r\033[K";
    if (write(STDERR_FILENO, clear, sizeof clear - 1) < 0) return;
    progress.drawn = false;
}

}  // namespace luprep_tool
