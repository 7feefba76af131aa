// Measurements of static pivoting on one matrix already in memory: the call alone (processor and
// wall time, median of several repetitions, per-phase times and counts from the statistics
// record), the process-ending wrapper for comparison, the floor of the cost transform, and a
// hash of the four outputs that every repetition must reproduce.
#ifndef LUPREP_BENCH_MEASURE_H
#define LUPREP_BENCH_MEASURE_H

#include <cstdint>
#include <string>
#include <vector>

#include <luprep/pivoting.h>

#include "testing/generators.h"

namespace luprep::bench {

using luprep_test::CsrArrays;

// Processor time of the process and monotonic wall time, in milliseconds.
struct Clock {
    double cpu_ms;
    double wall_ms;
};
Clock clock_now();

// FNV-1a (64 bit) over the bytes of perm, iperm, row_scale and col_scale, in that order.
uint64_t output_hash(int64_t n, const int64_t *perm, const int64_t *iperm, const double *row_scale,
                     const double *col_scale);

struct Measurement {
    int repetitions = 0;
    double cpu_ms = 0;          // median processor time of luprep_pivot
    double wall_ms = 0;         // median wall time of the same calls
    double wrapper_cpu_ms = 0;  // median processor time of static_pivoting (prints one line)
    double floor_cpu_ms = 0;    // median processor time of the floor
    double floor_wall_ms = 0;
    double floor_compute_ms = 0;       // the floor into an array already in memory (no page faults)
    int floor_threads = 1;             // threads of the threaded floor
    double floor_threads_wall_ms = 0;  // median wall time of the floor cut over floor_threads
    // Median over the repetitions of a call's time over that of the floor run right after it:
    // processor time against the one-thread floor, and wall time against the floor cut over
    // floor_threads; and wall time against the one-thread floor.
    double ratio_floor = 0;
    double ratio_floor_threads = 0;
    double ratio_wall_floor = 0;
    luprep_pivot_stats stats{};        // of the repetition with the median processor time
    uint64_t hash = 0;
    bool hashes_agree = true;  // every call, wrapper included, gave the same outputs
    int status = LUPREP_OK;    // not LUPREP_OK: the matrix was rejected (message says why)
    std::string message;
    std::vector<int64_t> perm;  // of the first call, kept only when asked for (export)
};

// Runs `repetitions` calls of luprep_pivot on a back to back (fewer when one call
// takes long), then the same number of static_pivoting calls with standard output silenced,
// then as many pairs of a call and the floor (for the ratios to the floor), then the floor into
// an array already in memory.
// threads = 0: the default thread count; otherwise that many threads. index_width: the
// options' (64 forces the search's 64-bit path).
Measurement measure(const CsrArrays &a, int repetitions, bool keep_perm, int threads,
                    int index_width = 0);

// The floor: one pass per row for the largest magnitude and one log per entry, into `logs`
// (nnz doubles) or, when logs is null, into a new array allocated and released inside, as the
// library does with its own; the rows cut into `threads` parts of nearly equal entries. Returns
// the sum of the row maxima, to keep the work alive.
double floor_pass(const CsrArrays &a, double *logs, int threads);

}  // namespace luprep::bench

#endif  // LUPREP_BENCH_MEASURE_H
