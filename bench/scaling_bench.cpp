// scaling_bench: the scalings of <luprep/scaling.h> timed against a parallel streaming read of the
// matrix's arrays in the same run, and the steps each iterated form needs to reach tol.
//
//   scaling_bench [--nnz N] [--threads T] [--reps R] [--steps K] [--families a,b,c3,d]
//                 [--files FOLDER] [--no-tol] [--tiny] [--one-pass]
//
// Per-step time. A call with max_steps = K + 1 reports its progress about every 100 ms with the
// steps made and the time: the time between its first and its last report over the steps made in
// between is the time of one step, without the checks, the column-wise copy and the output arrays
// that each call pays once (a call too short for two reports falls back to the difference to a
// call of one update). The one pass is timed whole (checks included), with and without its
// measuring pass. The floor is the sum of the row pointers, column indices and values read by T
// threads, each its own part, median of R, taken right before each timed call. The step lines'
// hashes are those of 11 updates (the same for every K), on T threads and on one.
//
// Lines (one per measurement, self-describing):
//   floor    family n nnz threads ms GB/s
//   gather   family threads ms ratio_to_floor   (the floor plus a factor gathered per entry)
//   step     family form threads ms_per_step ratio_to_floor hash steps (of the timed call)
//   one_pass family form threads ms ratio_to_floor hash
//   steps    matrix form steps converged deviation ms hash   (or: steps matrix form error status)
//   pass     matrix form deviation ms hash                  (the one pass; or: error status)
// The hashes (FNV-1a of the factors) of 1 thread and T threads must agree; the program checks it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <luprep/luprep.h>

#include "testing/generators.h"
#include "testing/hash.h"
#include "testing/matrix_files.h"
#include "testing/symmetric_matrices.h"

namespace {

using luprep_test::CsrArrays;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs part(t) on `threads` threads started beforehand and waiting at a line, and returns the
// milliseconds from their release to the end of the last part: the time of starting threads
// (1-2 ms for 14 on a virtual machine) is not the read's.
template <typename Part>
double timed_parallel(int threads, Part &&part) {
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    std::vector<double> end_ms((size_t)threads, 0);
    auto share = [&](int t) {
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) {
        }
        part(t);
        end_ms[(size_t)t] = now_ms();
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(share, t);
    while (ready.load() < threads - 1) {
    }
    const double start = now_ms();
    go.store(true, std::memory_order_release);
    share(0);
    for (std::thread &th : pool) th.join();
    return *std::max_element(end_ms.begin(), end_ms.end()) - start;
}

// The floor: every byte of the row pointers, column indices and values read once by `threads`
// threads (each a contiguous part), summed so that the reads cannot be dropped.
volatile uint64_t g_sink;
double streaming_read_ms(const CsrArrays &A, int threads) {
    const int64_t nnz = A.nnz();
    std::vector<uint64_t> sums((size_t)threads, 0);
    auto part = [&](int t) {
        const int64_t b = nnz * t / threads, e = nnz * (t + 1) / threads;
        uint64_t s = 0;
        const int64_t *ai = A.col_indices.data();
        const uint64_t *ax = reinterpret_cast<const uint64_t *>(A.values.data());
        for (int64_t k = b; k < e; ++k) s += (uint64_t)ai[k] ^ ax[k];
        const int64_t rb = A.n * t / threads, re = A.n * (t + 1) / threads;
        for (int64_t k = rb; k < re; ++k) s += (uint64_t)A.row_pointers[(size_t)k];
        sums[(size_t)t] = s;
    };
    const double ms = timed_parallel(threads, part);
    uint64_t s = 0;
    for (uint64_t x : sums) s += x;
    g_sink = s;
    return ms;
}

// What a pass that reads a factor per entry cannot avoid: the floor's read of the column indices
// and values, plus for every entry the double of an array of n at its column index, fetched
// ahead as the library does. A step of the unsymmetric forms makes two such passes (the row
// pass gathers c by column, the column pass r by row), so twice this is a floor for a step on
// a pattern whose indices are random.
double gather_read_ms(const CsrArrays &A, int threads) {
    const int64_t nnz = A.nnz();
    std::vector<double> factor((size_t)A.n, 1.0);
    std::vector<uint64_t> sums((size_t)threads, 0);
    auto part = [&](int t) {
        const int64_t b = nnz * t / threads, e = nnz * (t + 1) / threads;
        const int64_t *ai = A.col_indices.data();
        const double *ax = A.values.data();
        double s = 0;
        for (int64_t k = b; k < e; ++k) {
            __builtin_prefetch(&factor[(size_t)ai[k + 64 < e ? k + 64 : e - 1]]);
            s += ax[k] * factor[(size_t)ai[k]];
        }
        uint64_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        sums[(size_t)t] = bits;
    };
    const double ms = timed_parallel(threads, part);
    uint64_t s = 0;
    for (uint64_t x : sums) s += x;
    g_sink = s;
    return ms;
}

struct Form {
    const char *name;
    int method, norm;
    bool symmetric, power_of_two, measure;
};

const Form kIterated[] = {
    {"max", LUPREP_SCALING_ITERATED, LUPREP_NORM_MAX, false, false, true},
    {"one", LUPREP_SCALING_ITERATED, LUPREP_NORM_ONE, false, false, true},
    {"sym_max", LUPREP_SCALING_ITERATED, LUPREP_NORM_MAX, true, false, true},
    {"sym_one", LUPREP_SCALING_ITERATED, LUPREP_NORM_ONE, true, false, true},
};
const Form kOnePass[] = {
    {"one_pass", LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX, false, false, false},
    {"one_pass_pow2", LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX, false, true, false},
    {"one_pass_measured", LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX, false, false, true},
};

struct Call {
    int status = -1;
    bool failed() const { return status != LUPREP_OK && status != LUPREP_NOT_CONVERGED; }
    double ms = 0;
    int steps = 0;
    bool converged = false;
    double deviation = 0;
    uint64_t hash = 0;
};

// The steps timed from inside one call: the progress reports (about every 100 ms) carry the steps
// made and the time since the call started, so that the time a step between the first report and
// the last leaves out all that the call does once (checks, the column-wise copy, the outputs) and
// the noise of it, which on a shared machine is larger than a step.
struct StepClock {
    double first_ms = -1, last_ms = -1;
    int64_t first_done = 0, last_done = 0;
    bool measured() const { return last_done > first_done; }
    double ms_per_step() const { return (last_ms - first_ms) / (double)(last_done - first_done); }
};

int on_progress(const luprep_progress *p, void *data) {
    StepClock &clock = *static_cast<StepClock *>(data);
    if (p->phase != LUPREP_PHASE_SCALING || p->done <= 0) return 0;
    if (clock.first_ms < 0) {
        clock.first_ms = p->elapsed_ms;
        clock.first_done = p->done;
    }
    clock.last_ms = p->elapsed_ms;
    clock.last_done = p->done;
    return 0;
}

Call call(const CsrArrays &A, const Form &f, int threads, int max_steps, double tol,
          StepClock *clock = nullptr) {
    luprep_scaling_params p{};
    p.size = sizeof p;
    p.method = f.method;
    p.norm = f.norm;
    p.symmetric = f.symmetric;
    p.power_of_two = f.power_of_two;
    p.measure = f.measure;
    p.max_steps = max_steps;
    p.tol = tol;
    luprep_options o{};
    o.size = sizeof o;
    o.num_threads = threads;
    if (clock != nullptr) {
        o.progress = on_progress;
        o.progress_data = clock;
    }
    const CSRMatrix v = A.view();
    luprep_scaling_result r;
    luprep_error e;
    Call c;
    const double start = now_ms();
    c.status = luprep_equilibrate(&v, &p, &o, &r, &e);
    c.ms = now_ms() - start;
    if (c.status != LUPREP_OK && c.status != LUPREP_NOT_CONVERGED) {
        std::fprintf(stderr, "scaling_bench: %s: %s\n", f.name, e.message);
        return c;
    }
    c.steps = r.steps;
    c.converged = r.converged != 0;
    c.deviation = r.deviation;
    uint64_t h = luprep_test::fnv1a(luprep_test::kFnv1aBasis, r.row_scale,
                                    (size_t)r.num_row * sizeof(double));
    h = luprep_test::fnv1a(h, r.col_scale, (size_t)r.num_col * sizeof(double));
    c.hash = h;
    luprep_free_scaling_result(&r);
    return c;
}

// Updates of the calls whose factors are hashed (the step lines' hashes).
constexpr int kHashSteps = 11;

struct BenchConfig {
    int64_t nnz = 20000000;
    int threads = 0;
    int reps = 5;
    int steps = 100;
    std::vector<std::string> families = {"a", "b", "c3", "d"};
    std::string files;
    bool tol = true;  // the steps to tol on the families at n = 10^5 (--no-tol: left out)
    bool tiny = false;
    bool one_pass_only = false;  // --one-pass: the one-pass forms' lines alone
};

int64_t order_for(luprep_test::Family f, int64_t nnz) {
    // entries per row of each family at large n (from their definitions)
    switch (f) {
        case luprep_test::Family::dominant_diagonal: return nnz / 8;
        case luprep_test::Family::grid3d: return nnz / 7;
        case luprep_test::Family::grid2d: return nnz / 5;
        default: return nnz / 4;
    }
}

bool failed = false;

// Per-step times of the iterated forms and the one pass on one generated family, on T threads
// and (for the hashes) on one.
void time_family(const std::string &name, const BenchConfig &cfg) {
    luprep_test::Family fam;
    if (!luprep_test::parse_family(name, &fam)) {
        std::fprintf(stderr, "scaling_bench: unknown family %s\n", name.c_str());
        failed = true;
        return;
    }
    const CsrArrays A = fam == luprep_test::Family::dominant_diagonal
                            ? luprep_test::dominant_diagonal(order_for(fam, cfg.nnz), 8, 1)
                            : luprep_test::generate(fam, order_for(fam, cfg.nnz), 1);
    const CsrArrays S = luprep_test::symmetrize(A, false);
    const int T = cfg.threads;
    const char *fname = luprep_test::family_name(fam);
    for (const CsrArrays *M : {&A, &S}) {
        std::vector<double> floors;
        for (int k = 0; k < cfg.reps; ++k) floors.push_back(streaming_read_ms(*M, T));
        const double floor = median(floors);
        const double bytes = (double)M->nnz() * 16 + (double)(M->n + 1) * 8;
        std::printf("floor %s%s n=%lld nnz=%lld threads=%d %.3f ms %.2f GB/s\n", fname,
                    M == &S ? "_sym" : "", (long long)M->n, (long long)M->nnz(), T, floor,
                    bytes / floor / 1e6);
        std::vector<double> gathers;
        for (int k = 0; k < cfg.reps; ++k) gathers.push_back(gather_read_ms(*M, T));
        std::printf("gather %s%s threads=%d %.3f ms ratio=%.2f\n", fname, M == &S ? "_sym" : "",
                    T, median(gathers), median(gathers) / floor);
        for (const Form &f : kIterated) {
            if (cfg.one_pass_only) break;
            if (f.symmetric != (M == &S)) continue;
            std::vector<double> per_step, ratio;
            int made = 0;
            for (int k = 0; k < cfg.reps; ++k) {
                const double fl = streaming_read_ms(*M, T);
                StepClock clock;
                const Call many = call(*M, f, T, cfg.steps + 1, 1e-300, &clock);
                if (many.failed()) {
                    failed = true;
                    return;
                }
                made = many.steps;
                if (clock.measured()) {
                    per_step.push_back(clock.ms_per_step());
                } else {  // too short for two reports: the difference to a call of one update
                    const Call one = call(*M, f, T, 1, 1e-300);
                    // a form that reaches a deviation of exactly 0 stops early
                    if (one.failed() || many.steps <= one.steps) continue;
                    per_step.push_back((many.ms - one.ms) / (many.steps - one.steps));
                }
                ratio.push_back(per_step.back() / fl);
            }
            if (per_step.empty()) {
                std::printf("step %s %s threads=%d converged exactly after one update\n", fname,
                            f.name, T);
                continue;
            }
            // the hashes of a fixed number of updates, on T threads and on one
            const Call many = call(*M, f, T, kHashSteps, 1e-300);
            const Call single = call(*M, f, 1, kHashSteps, 1e-300);
            const bool same = single.hash == many.hash;
            failed |= !same;
            std::printf("step %s %s threads=%d %.3f ms/step ratio=%.2f hash=%016llx steps=%d%s\n",
                        fname, f.name, T, median(per_step), median(ratio),
                        (unsigned long long)many.hash, made, same ? "" : " DIFFERS ON ONE THREAD");
        }
        if (M == &S) continue;
        for (const Form &f : kOnePass) {
            std::vector<double> ms, ratio;
            uint64_t hash = 0;
            for (int k = 0; k < cfg.reps; ++k) {
                const double fl = streaming_read_ms(*M, T);
                const Call c = call(*M, f, T, 0, 0);
                if (c.failed()) {
                    failed = true;
                    return;
                }
                ms.push_back(c.ms);
                ratio.push_back(c.ms / fl);
                hash = c.hash;
            }
            const Call single = call(*M, f, 1, 0, 0);
            const bool same = single.hash == hash;
            failed |= !same;
            std::printf("one_pass %s %s threads=%d %.3f ms ratio=%.2f hash=%016llx%s\n", fname,
                        f.name, T, median(ms), median(ratio), (unsigned long long)hash,
                        same ? "" : " DIFFERS ON ONE THREAD");
        }
    }
}

// Steps to tol = 1e-8 (at most 10000) of each iterated form, the symmetric ones only where the
// magnitudes are symmetric; then the one-pass forms. Each line carries the hash of the factors.
void steps_to_tol(const std::string &name, const CsrArrays &A, int threads, bool iterated) {
    bool symmetric = true;
    {
        const CSRMatrix v = A.view();
        luprep_scaling_params p{};
        p.size = sizeof p;
        p.symmetric = 1;
        p.method = LUPREP_SCALING_ONE_PASS;
        luprep_scaling_result r;
        symmetric = luprep_equilibrate(&v, &p, nullptr, &r, nullptr) == LUPREP_OK;
        luprep_free_scaling_result(&r);
    }
    for (const Form &f : kIterated) {
        if (!iterated) break;
        if (f.symmetric && !symmetric) continue;
        const Call c = call(A, f, threads, 10000, 1e-8);
        if (c.failed()) {  // the message is on stderr
            std::printf("steps %s %s error %d\n", name.c_str(), f.name, c.status);
            continue;
        }
        std::printf("steps %s %s %d %s %.17g %.3f ms hash=%016llx\n", name.c_str(), f.name,
                    c.steps, c.converged ? "converged" : "not_converged", c.deviation, c.ms,
                    (unsigned long long)c.hash);
    }
    for (const Form &f : kOnePass) {
        const Call c = call(A, f, threads, 0, 0);
        if (c.failed()) {
            std::printf("pass %s %s error %d\n", name.c_str(), f.name, c.status);
            continue;
        }
        std::printf("pass %s %s %.17g %.3f ms hash=%016llx\n", name.c_str(), f.name, c.deviation,
                    c.ms, (unsigned long long)c.hash);
    }
}

}  // namespace

int main(int argc, char **argv) {
    BenchConfig cfg;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto next = [&]() -> std::string { return k + 1 < argc ? argv[++k] : ""; };
        if (a == "--nnz") {
            cfg.nnz = std::atoll(next().c_str());
        } else if (a == "--threads") {
            cfg.threads = std::atoi(next().c_str());
        } else if (a == "--reps") {
            cfg.reps = std::atoi(next().c_str());
        } else if (a == "--steps") {
            cfg.steps = std::atoi(next().c_str());
        } else if (a == "--families") {
            cfg.families.clear();
            std::string list = next();
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                if (comma > at) cfg.families.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        } else if (a == "--files") {
            cfg.files = next();
        } else if (a == "--no-tol") {
            cfg.tol = false;
        } else if (a == "--one-pass") {
            cfg.one_pass_only = true;
        } else if (a == "--tiny") {
            cfg.tiny = true;
        } else {
            std::fprintf(stderr, "usage: scaling_bench [--nnz N] [--threads T] [--reps R] "
                                 "[--steps K] [--families a,b,c3,d] [--files FOLDER] [--no-tol] "
                                 "[--tiny] [--one-pass]\n");
            return 2;
        }
    }
    if (cfg.tiny) {
        cfg.nnz = 20000;
        cfg.reps = 1;
        cfg.steps = 2;
    }
    if (cfg.threads <= 0) cfg.threads = (int)std::max(1u, std::thread::hardware_concurrency());
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (const std::string &f : cfg.families) time_family(f, cfg);
    // the generated families at a moderate size
    for (const luprep_test::Family f : luprep_test::kAllFamilies) {
        if (!cfg.tol) break;
        const CsrArrays A = luprep_test::generate(f, cfg.tiny ? 500 : 100000, 2);
        steps_to_tol(luprep_test::family_name(f), A, cfg.threads, !cfg.one_pass_only);
        steps_to_tol(std::string(luprep_test::family_name(f)) + "_sym",
                     luprep_test::symmetrize(A, false), cfg.threads, !cfg.one_pass_only);
    }
    if (!cfg.files.empty()) {
        for (const std::string &name : luprep_test::mtx_files(cfg.files)) {
            const std::string path = cfg.files + "/" + name;
            CSRMatrix M{};
            luprep_error e;
            if (luprep_mm_read(path.c_str(), nullptr, &M, nullptr, &e) != LUPREP_OK) {
                std::fprintf(stderr, "scaling_bench: %s\n", e.message);
                continue;
            }
            const CsrArrays A = luprep_test::copy_of(M);
            luprep_free_csr_matrix(&M);
            steps_to_tol(name, A, cfg.threads, !cfg.one_pass_only);
        }
    }
    return failed ? 1 : 0;
}
