// Timing of static pivoting, its wrapper and the floor on one matrix (see bench_measure.h).
#include "bench_measure.h"

#include "testing/hash.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace luprep::bench {
namespace {

double to_ms(const timespec &t) {
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Index of the median element of v (the lower one for an even count).
size_t median_index(const std::vector<double> &v) {
    std::vector<size_t> order(v.size());
    for (size_t i = 0; i < v.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return v[x] < v[y]; });
    return order[(v.size() - 1) / 2];
}

struct Outputs {
    int64_t *perm = nullptr, *iperm = nullptr;
    double *row_scale = nullptr, *col_scale = nullptr;
    ~Outputs() {
        std::free(perm);
        std::free(iperm);
        std::free(row_scale);
        std::free(col_scale);
    }
    uint64_t hash(int64_t n) const { return output_hash(n, perm, iperm, row_scale, col_scale); }
};

// Standard output pointed at /dev/null for the lifetime of the object (the wrapper prints its
// timing line on every call).
class SilencedStdout {
   public:
    SilencedStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
    ~SilencedStdout() {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    SilencedStdout(const SilencedStdout &) = delete;
    SilencedStdout &operator=(const SilencedStdout &) = delete;

   private:
    int saved_ = -1;
};

// Fewer repetitions for matrices whose single call takes long, so that a run stays bounded.
int repetitions_after_first(double first_cpu_ms, int requested) {
    if (first_cpu_ms > 20000) return 1;
    if (first_cpu_ms > 5000) return std::min(requested, 3);
    return requested;
}

}  // namespace

Clock clock_now() {
    timespec cpu, wall;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    clock_gettime(CLOCK_MONOTONIC, &wall);
    return {to_ms(cpu), to_ms(wall)};
}

uint64_t output_hash(int64_t n, const int64_t *perm, const int64_t *iperm, const double *row_scale,
                     const double *col_scale) {
    const size_t bytes = (size_t)n * 8;
    uint64_t h = luprep_test::fnv1a(luprep_test::kFnv1aBasis, perm, bytes);
    h = luprep_test::fnv1a(h, iperm, bytes);
    h = luprep_test::fnv1a(h, row_scale, bytes);
    return luprep_test::fnv1a(h, col_scale, bytes);
}

// The floor's array of logs, with the transparent huge-page advice the library gives its own
// large working arrays (so that neither side gains on page faults): aligned to a 2 MiB page,
// advised over its whole huge pages, released with free().
double *floor_array(size_t bytes) {
    constexpr size_t kHugePage = (size_t)2 << 20;
    void *p = nullptr;
    if (posix_memalign(&p, kHugePage, bytes) != 0) return nullptr;
#if defined(MADV_HUGEPAGE)
    if (bytes >= 2 * kHugePage) madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
    return static_cast<double *>(p);
}

double floor_pass(const CsrArrays &a, double *logs, int threads) {
    const int64_t n = a.n;
    const int64_t *Ap = a.row_pointers.data();
    const double *Ax = a.values.data();
    const bool fresh = logs == nullptr;
    if (fresh) {
        const size_t bytes = (size_t)std::max<int64_t>(1, a.nnz()) * 8;
        logs = floor_array(bytes);
        if (logs == nullptr) return 0.0;
    }
    // Rows cut into `threads` parts of nearly equal numbers of entries, as the library cuts them.
    if (threads < 1) threads = 1;
    std::vector<double> sums((size_t)threads, 0.0);
    const auto part = [&](int t) {
        const auto first_row = [&](int k) {
            const int64_t target = (int64_t)((double)a.nnz() * k / threads);
            return (int64_t)(std::lower_bound(Ap, Ap + n, target) - Ap);
        };
        const int64_t begin = t == 0 ? 0 : first_row(t);
        const int64_t end = t == threads - 1 ? n : first_row(t + 1);
        double max_sum = 0;
        for (int64_t i = begin; i < end; ++i) {
            double row_max = 0;
            for (int64_t j = Ap[i]; j < Ap[i + 1]; ++j)
                row_max = std::max(row_max, std::fabs(Ax[j]));
            max_sum += row_max;
            for (int64_t j = Ap[i]; j < Ap[i + 1]; ++j) logs[j] = std::log(std::fabs(Ax[j]));
        }
        sums[(size_t)t] = max_sum;
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(part, t);
    part(0);
    for (std::thread &thread : pool) thread.join();
    // The logs count as read: the stores cannot be dropped, without an extra pass over them.
    asm volatile("" : : "r"(logs) : "memory");
    if (fresh) std::free(logs);
    double max_sum = 0;
    for (double sum : sums) max_sum += sum;
    return max_sum;
}

namespace {
// The processors this process may run on (its affinity mask), as the library counts them.
int available_processors() {
#if defined(__linux__) && defined(CPU_COUNT)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    return (int)std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

Measurement measure(const CsrArrays &a, int repetitions, bool keep_perm, int threads,
                    int index_width) {
    Measurement m;
    const CSRMatrix S = a.view();
    char message[256];
    // One call into `out`, timed; false (with m.status and m.message set) when it failed.
    const auto call = [&](Outputs &out, luprep_pivot_stats &s, Clock &t0, Clock &t1) {
        t0 = clock_now();
        luprep_options options{};  // threads = 0: the defaults
        options.size = sizeof options;
        options.num_threads = threads;
        options.index_width = index_width;
        luprep_pivot_result result{};
        luprep_error error{};
        const int status = luprep_pivot(&S, &options, &result, &error);
        std::snprintf(message, sizeof message, "%.255s", error.message);
        out.perm = result.perm;
        out.iperm = result.iperm;
        out.row_scale = result.row_scale;
        out.col_scale = result.col_scale;
        s = result.stats;
        t1 = clock_now();
        if (status == LUPREP_OK) return true;
        m.status = status;
        m.message = message;
        return false;
    };

    // ---- the call alone, back to back ----
    std::vector<double> cpu, wall;
    std::vector<luprep_pivot_stats> stats;
    for (int rep = 0; rep < repetitions; ++rep) {
        Outputs out;
        luprep_pivot_stats s{};
        Clock t0, t1;
        if (!call(out, s, t0, t1)) return m;
        cpu.push_back(t1.cpu_ms - t0.cpu_ms);
        wall.push_back(t1.wall_ms - t0.wall_ms);
        stats.push_back(s);
        const uint64_t h = out.hash(a.n);
        if (rep == 0) {
            m.hash = h;
            if (keep_perm) m.perm.assign(out.perm, out.perm + a.n);
            repetitions = repetitions_after_first(cpu[0], repetitions);
        } else if (h != m.hash) {
            m.hashes_agree = false;
        }
    }
    m.repetitions = repetitions;
    m.cpu_ms = median(cpu);
    m.wall_ms = median(wall);
    m.stats = stats[median_index(cpu)];

    // ---- the process-ending wrapper: same outputs, same cost plus one printed line ----
    std::vector<double> wrapper_cpu;
    for (int rep = 0; rep < repetitions; ++rep) {
        Outputs out;
        Clock t0, t1;
        {
            SilencedStdout silence;
            t0 = clock_now();
            static_pivoting(&S, &out.perm, &out.iperm, &out.row_scale, &out.col_scale);
            t1 = clock_now();
        }
        wrapper_cpu.push_back(t1.cpu_ms - t0.cpu_ms);
        if (out.hash(a.n) != m.hash) m.hashes_agree = false;
    }
    m.wrapper_cpu_ms = median(wrapper_cpu);

    // ---- the floor, each right after a call ----
    // The ratios to the floor come from pairs of a call and the floor run right after it, on
    // one thread and (by wall time) on the calls' threads: the machine's speed drifts between
    // one part of a run and the next far more than within one pair. (The calls above run back
    // to back, as a caller's repeated calls would, and give the reported times; a call after a
    // floor pass finds less of the matrix in cache, which matters only for small matrices.)
    // The threaded floor runs on the thread count of the calls (for the defaults, the
    // processors this process may run on, as the library takes them for a large matrix).
    const int floor_threads = threads > 0 ? threads : available_processors();
    m.floor_threads = floor_threads;
    std::vector<double> floor_cpu, floor_wall, threaded_wall, ratio, threaded_ratio, wall_ratio;
    volatile double sink = 0;
    for (int rep = 0; rep < repetitions; ++rep) {
        double call_cpu, call_wall;
        {
            Outputs out;
            luprep_pivot_stats s{};
            Clock t0, t1;
            if (!call(out, s, t0, t1)) return m;
            call_cpu = t1.cpu_ms - t0.cpu_ms;
            call_wall = t1.wall_ms - t0.wall_ms;
            if (out.hash(a.n) != m.hash) m.hashes_agree = false;
        }
        const Clock f0 = clock_now();
        sink = sink + floor_pass(a, nullptr, 1);
        const Clock f1 = clock_now();
        floor_cpu.push_back(f1.cpu_ms - f0.cpu_ms);
        floor_wall.push_back(f1.wall_ms - f0.wall_ms);
        ratio.push_back(floor_cpu.back() > 0 ? call_cpu / floor_cpu.back() : 0);
        wall_ratio.push_back(floor_cpu.back() > 0 ? call_wall / floor_cpu.back() : 0);
        if (floor_threads > 1) {
            const Clock g0 = clock_now();
            sink = sink + floor_pass(a, nullptr, floor_threads);
            threaded_wall.push_back(clock_now().wall_ms - g0.wall_ms);
        } else {
            threaded_wall.push_back(floor_wall.back());
        }
        threaded_ratio.push_back(threaded_wall.back() > 0 ? call_wall / threaded_wall.back() : 0);
    }
    m.floor_cpu_ms = median(floor_cpu);
    m.floor_wall_ms = median(floor_wall);
    m.floor_threads_wall_ms = median(threaded_wall);
    m.ratio_floor = median(ratio);
    m.ratio_floor_threads = median(threaded_ratio);
    m.ratio_wall_floor = median(wall_ratio);

    // ---- the floor into an array already in memory (no page faults) ----
    std::vector<double> compute_cpu;
    std::vector<double> buffer((size_t)std::max<int64_t>(1, a.nnz()), 0.0);
    for (int rep = 0; rep < repetitions; ++rep) {
        const Clock t0 = clock_now();
        sink = sink + floor_pass(a, buffer.data(), 1);
        compute_cpu.push_back(clock_now().cpu_ms - t0.cpu_ms);
    }
    m.floor_compute_ms = median(compute_cpu);
    return m;
}

}  // namespace luprep::bench
