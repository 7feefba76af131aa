// Options of one call resolved once, and the rate-limited progress report.
#include "base/run_control.h"

#include <cstddef>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace luprep::detail {
namespace {

// The processors this process may run on: its affinity mask where the system has one (so that
// taskset, cpusets and container limits are respected, and no more threads are started than can
// run at once), else the processors online.
int available_cores() {
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : (int)cores;
}

}  // namespace

RunControl::RunControl(const luprep_options *options) {
    if (options == nullptr) return;
    // A caller compiled against an older, shorter record passes its own size: read only the
    // fields it has. size 0 means the whole current record.
    const size_t size = options->size == 0 ? sizeof(luprep_options) : options->size;
    auto covers = [size](size_t offset, size_t field) { return offset + field <= size; };
    if (covers(offsetof(luprep_options, num_threads), sizeof(int)))
        threads_ = options->num_threads > 0 ? options->num_threads : 0;
    if (covers(offsetof(luprep_options, progress_data), sizeof(void *))) {
        callback_ = options->progress;
        data_ = options->progress_data;
    }
    if (covers(offsetof(luprep_options, index_width), sizeof(int)))
        index_width_ = options->index_width == 64 ? 64 : 0;
    if (covers(offsetof(luprep_options, ignore_zeros), sizeof(int)))
        ignore_zeros_ = options->ignore_zeros != 0;
    if (covers(offsetof(luprep_options, accept_empty_rows), sizeof(int)))
        accept_empty_rows_ = options->accept_empty_rows != 0;
    // Only a call that reports progress reads the clock.
    if (callback_ != nullptr) start_ = last_report_ = std::chrono::steady_clock::now();
}

int RunControl::threads_for_large(int64_t work) const {
    // Small loops under the default count were kept on one thread inline, so the core count (a
    // system call) is asked for only by a call with a large loop or a count of its own, once
    // per call.
    if (cores_ == 0) cores_ = available_cores();
    if (threads_ == 0) {
        const int64_t by_size = work / kItemsPerThread;
        return by_size < cores_ ? (by_size < 1 ? 1 : (int)by_size) : cores_;
    }
    // A count of the caller's own is capped at what can run at once (more threads than
    // processors only wait for each other, and each one kept in the pool holds its stack) and
    // at the loop's items (a thread with nothing to do is pure cost).
    int limit = threads_ < cores_ ? threads_ : cores_;
    if (work < limit) limit = work < 1 ? 1 : (int)work;
    return limit;
}

bool RunControl::report(int phase, int64_t done, int64_t total) {
    if (cancelled_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_report_ < std::chrono::milliseconds(100)) return false;
    last_report_ = now;
    luprep_progress p;
    p.phase = phase;
    p.done = done;
    p.total = total;
    p.elapsed_ms = std::chrono::duration<double, std::milli>(now - start_).count();
    if (callback_(&p, data_) != 0) cancelled_ = true;
    return cancelled_;
}

}  // namespace luprep::detail
