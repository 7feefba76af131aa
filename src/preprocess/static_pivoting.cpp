// Static pivoting driver: validate, allocate, transform costs, initial matching, augmenting
// paths, final phase, release. run_static_pivoting is the one implementation: luprep_pivot
// returns its status, static_pivoting and static_pivoting_v2 wrap it in the process-ending form.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <luprep/pivoting.h>

#include "base/error.h"
#include "base/report.h"
#include "base/run_control.h"
#include "preprocess/column_minima.h"
#include "preprocess/memory_plan.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/structure_internal.h"
#include "preprocess/workspace.h"

namespace luprep::detail {
namespace {

// Releases the call's memory (memory_plan.h) on destruction, all of it unless the outputs were
// handed over to the caller.
class WorkspaceMemory {
   public:
    explicit WorkspaceMemory(Workspace &w) : w_(w) {}
    WorkspaceMemory(const WorkspaceMemory &) = delete;
    WorkspaceMemory &operator=(const WorkspaceMemory &) = delete;
    ~WorkspaceMemory() { release_memory(w_); }

    void release_outputs(int64_t **perm, int64_t **iperm, double **row_scale, double **col_scale) {
        *perm = w_.row_perm;
        *iperm = w_.col_perm;
        *col_scale = w_.col_scale_value;
        *row_scale = w_.row_scale_value;
        w_.row_perm = w_.col_perm = nullptr;
        w_.col_scale_value = w_.row_scale_value = nullptr;
    }

   private:
    Workspace &w_;
};

// Starting state of the matching phases: nothing matched, column minima unknown. Each thread
// fills its own part, which is also where each page of these new arrays is first touched. The
// other arrays are written before they are read: col_perm by the column minima and the first
// assignment, row_scale_value and rowptr_tmp when the second pass starts, save_tmp (on the
// 64-bit path) or queue by the column minima for every column the first assignment reads it
// for (the minima may run inside the cost transform, so they start here; with
// the minima in records they start there, and the first assignment writes
// col_scale_value), save_tmp also by the long-row check; fabs_value and max_value by the cost
// transform.
void initialise(Workspace &w) {
    const int threads = w.control->threads_for(w.n);
    MinimumRecord *const records = minimum_records(w);
    for_parts(threads, w.n, [&](int64_t begin, int64_t end, int) {
        std::memset(w.row_perm + begin, 0xFF, (size_t)(end - begin) * sizeof(int64_t));  // kNone
        if (minima_in_records(w)) {  // the minima start in their records
            for (int64_t c = begin; c < end; ++c) records[c] = MinimumRecord{kInfinity, 0};
        } else {
            std::fill(w.col_scale_value + begin, w.col_scale_value + end, kInfinity);
        }
    });
}

// Decimal digits of a byte count that may exceed 64 bits (n or nnz near INT64_MAX, times 8).
const char *format_bytes(ByteCount bytes, char (&out)[48]) {
    char *p = out + sizeof out;
    *--p = '\0';
    do {
        *--p = (char)('0' + (int)(bytes % 10));
        bytes /= 10;
    } while (bytes != 0);
    return p;
}

// Processor time since *mark in milliseconds; moves the mark. No-op without statistics.
double lap_ms(std::clock_t *mark, bool timing) {
    if (!timing) return 0.0;
    const std::clock_t now = std::clock();
    const double ms = (double)(now - *mark) / CLOCKS_PER_SEC * 1000;
    *mark = now;
    return ms;
}

}  // namespace

// The steps of static pivoting on S, from checking the inputs to handing over the four outputs;
// rows without entries are accepted with accept_empty, and reported_Ap (or null) gives the row
// pointers of the caller's matrix when S is a copy. Writes the outputs only on success.
static int pivot_once(const CSRMatrix *S, RunControl &control, RowPointerEnds ends,
                      bool accept_empty, const int64_t *reported_Ap, int64_t **perm,
                      int64_t **iperm, double **row_scale, double **col_scale,
                      luprep_pivot_stats *stats, luprep_error *error) {
    error_clear(error);
    const bool pointers_present = S && perm && iperm && row_scale && col_scale;
    Workspace w;
    w.control = &control;
    w.accept_empty_rows = accept_empty;
    w.reported_Ap = reported_Ap;
    if (pointers_present) {
        w.n = S->num_row;
        w.nnz = S->nnz;
        w.Ap = S->row_pointers;
        w.Ai = S->col_indices;
        w.Ax = S->csr_values;
    }

    // ---- check inputs ----
    int status = check_arguments(w.Ap, w.n, pointers_present, error);
    if (status == LUPREP_OK) {
        status = check_row_pointers(w.Ap, w.n, control.threads_for(w.n), accept_empty, error);
    }
    if (status == LUPREP_OK) status = check_extents(w, ends, error);
    if (status != LUPREP_OK) return status;

    // ---- get workspace ----
    // How the column minima are found decides what some arrays hold and how long queue is.
    w.minima_way = choose_minima_way(w);
    const MemoryPlan plan = plan_memory(w);
    WorkspaceMemory memory(w);
    ByteCount failed_bytes = 0;
    if (const char *failed = take_memory(w, plan, &failed_bytes)) {
        char bytes[48];
        return error_set(error, LUPREP_ERR_OUT_OF_MEMORY, kNone, kNone, kNone,
                         "out of memory allocating the %s (%s bytes) for n = "
                         "%ld, nnz = %ld",
                         failed, format_bytes(failed_bytes, bytes), (long)w.n, (long)w.nnz);
    }
    const auto cancelled = [&]() {
        return error_set(error, LUPREP_ERR_CANCELLED, kNone, kNone, kNone,
                         "static pivoting cancelled by the progress callback");
    };

    PhaseCounts counts;
    luprep_pivot_stats times{};
    const bool timing = stats != nullptr;
    std::clock_t mark = timing ? std::clock() : 0;
    if (w.n >= 1) {
        // ---- cost transform (with the per-entry checks) ----
        initialise(w);
        status = transform_costs(w, error);
        if (status == LUPREP_ERR_CANCELLED) return cancelled();
        if (status != LUPREP_OK) return status;
        times.cost_transform_ms = lap_ms(&mark, timing);
        if (control.checkpoint(LUPREP_PHASE_INITIAL_MATCHING, 0, w.n)) return cancelled();

        // ---- initial matching, then one augmenting-path search per unmatched row ----
        if (initial_matching(w, counts) == LUPREP_ERR_CANCELLED) return cancelled();
        times.initial_matching_ms = lap_ms(&mark, timing);
        if (control.checkpoint(LUPREP_PHASE_AUGMENTING_PATHS, 0, w.n - w.finish_flag))
            return cancelled();
        if (w.finish_flag < w.n) {
            if (augmenting_paths(w, counts) == LUPREP_ERR_CANCELLED) return cancelled();
        }
        counts.matched_by_search =
            w.finish_flag - counts.matched_first_assignment - counts.matched_second_pass;
        times.augmenting_paths_ms = lap_ms(&mark, timing);
        if (control.checkpoint(LUPREP_PHASE_FINAL, 0, w.n)) return cancelled();

        // ---- factors and permutation ----
        final_phase(w);
    }

    // ---- release workspace, hand over outputs ----
    const int64_t matched = w.finish_flag;
    memory.release_outputs(perm, iperm, row_scale, col_scale);
    times.final_phase_ms = lap_ms(&mark, timing);

    if (stats) {
        *stats = times;
        stats->matched_first_assignment = counts.matched_first_assignment;
        stats->matched_second_pass = counts.matched_second_pass;
        stats->matched_by_search = counts.matched_by_search;
        stats->searches = counts.searches;
        stats->failed_searches = counts.failed_searches;
        stats->finished_columns = counts.finished_columns;
        stats->matched = matched;
    }
    return LUPREP_OK;
}

namespace {

// S with every row whose stored values are all zeros (+0 or -0) emptied, in `rows` and `cols`
// and `values` (the other rows keep their entries in order). Returns whether any row was.
bool empty_zero_rows(const CSRMatrix &S, std::vector<int64_t> &rows, std::vector<int64_t> &cols,
                     std::vector<double> &values) {
    const int64_t n = S.num_row, *Ap = S.row_pointers;
    rows.assign((size_t)n + 1, 0);
    cols.clear();
    values.clear();
    bool emptied = false;
    for (int64_t i = 0; i < n; ++i) {
        bool zeros = Ap[i] < Ap[i + 1];
        for (int64_t j = Ap[i]; j < Ap[i + 1] && zeros; ++j) zeros = S.csr_values[j] == 0.0;
        if (!zeros) {
            cols.insert(cols.end(), S.col_indices + Ap[i], S.col_indices + Ap[i + 1]);
            values.insert(values.end(), S.csr_values + Ap[i], S.csr_values + Ap[i + 1]);
        }
        emptied |= zeros;
        rows[(size_t)i + 1] = (int64_t)cols.size();
    }
    return emptied;
}

}  // namespace

// The one implementation behind every entry point. With accept_empty_rows an all-zero row is
// found by the cost transform (which stops at the first): the call is then made again on a copy
// of S in which every such row is empty, so that S's other rows keep their storage order and
// a matrix without such rows runs exactly as without the option.
int run_static_pivoting(const CSRMatrix *S, RunControl &control, RowPointerEnds ends,
                        int64_t **perm, int64_t **iperm, double **row_scale, double **col_scale,
                        luprep_pivot_stats *stats, luprep_error *error) {
    const bool accept = control.accept_empty_rows();
    const int status = pivot_once(S, control, ends, accept, nullptr, perm, iperm, row_scale,
                                  col_scale, stats, error);
    if (status != LUPREP_ERR_ZERO_ROW || !accept) return status;
    std::vector<int64_t> rows, cols;
    std::vector<double> values;
    try {
        if (!empty_zero_rows(*S, rows, cols, values)) return status;  // zeros with a NaN
    } catch (const std::bad_alloc &) {
        return error_set(error, LUPREP_ERR_OUT_OF_MEMORY, kNone, kNone, kNone,
                         "out of memory copying the matrix without its all-zero rows");
    }
    CSRMatrix copy{S->num_row,  S->num_col, (int64_t)cols.size(), rows.data(), cols.data(),
                   values.data()};
    return pivot_once(&copy, control, ends, true, S->row_pointers, perm, iperm, row_scale,
                      col_scale, stats, error);
}

// Factors among x[0 .. n-1] that are not normal doubles (0, subnormal, infinite).
// A double is normal when its exponent bits are neither all zero (zero, subnormal) nor all one
// (infinite, NaN): one test of the bits, which the compiler vectorises (std::isnormal is a call
// per element). The parts' counts are added in any order: integers.
int64_t nonnormal_count(const double *x, int64_t n, int threads) {
    constexpr int kMaxParts = 256;
    int64_t counts[kMaxParts];
    threads = std::min(threads, kMaxParts);
    for_parts(threads, n, [&](int64_t begin, int64_t end, int t) {
        int64_t count = 0;
        for (int64_t i = begin; i < end; ++i) {
            uint64_t bits;
            std::memcpy(&bits, &x[i], sizeof bits);
            const uint64_t exponent = (bits >> 52) & 0x7FF;
            count += (exponent == 0) | (exponent == 0x7FF);
        }
        counts[t] = count;
    });
    int64_t total = 0;
    for (int t = 0; t < threads; ++t) total += counts[t];
    return total;
}

// Rows of S without entries or with only zeros (+0 or -0).
int64_t rows_without_nonzeros(const CSRMatrix &S) {
    int64_t count = 0;
    for (int64_t i = 0; i < S.num_row; ++i) {
        bool zeros = true;
        for (int64_t j = S.row_pointers[i]; j < S.row_pointers[i + 1] && zeros; ++j)
            zeros = S.csr_values[j] == 0.0;
        count += zeros ? 1 : 0;
    }
    return count;
}

}  // namespace luprep::detail

using namespace luprep::detail;

extern "C" int luprep_pivot(const CSRMatrix *S, const luprep_options *options,
                            luprep_pivot_result *result, luprep_error *error) {
    if (result == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, kNone, kNone, kNone,
                         "null pointer passed for the result");
    }
    // Zeroed once; run_static_pivoting writes the outputs and the statistics only on success,
    // so a failure leaves the record zeroed.
    *result = luprep_pivot_result{};
    RunControl control(options);
    const int status = status_without_exceptions(error, "static pivoting", [&] {
        return run_static_pivoting(S, control, RowPointerEnds::exact, &result->perm,
                                   &result->iperm, &result->row_scale, &result->col_scale,
                                   &result->stats, error);
    });
    if (status != LUPREP_OK) return status;
    result->n = S->num_row;
    result->matched = result->stats.matched;
    const int threads = control.threads_for(result->n);
    result->nonnormal_factors = nonnormal_count(result->row_scale, result->n, threads) +
                                nonnormal_count(result->col_scale, result->n, threads);
    result->structural_rank = result->n;
    if (result->matched == result->n) return LUPREP_OK;
    if (control.accept_empty_rows()) result->empty_rows = rows_without_nonzeros(*S);
    // The structural rank of the pattern, from the matching found (every matched entry is a
    // stored one, so Hopcroft-Karp only extends it); -1 when its memory cannot be had.
    try {
        structure::Pattern pattern;
        if (structure::make_pattern(S, false, 1, &pattern, nullptr) == LUPREP_OK) {
            std::vector<int64_t> col_match((size_t)result->n, structure::kUnmatched);
            std::vector<int64_t> row_match(result->perm, result->perm + result->n);
            for (int64_t r = 0; r < result->n; ++r) {
                if (row_match[(size_t)r] >= 0) col_match[(size_t)row_match[(size_t)r]] = r;
            }
            RunControl quiet(nullptr);
            result->structural_rank =
                structure::extend_matching(pattern, row_match.data(), col_match.data(), quiet);
        }
    } catch (const std::bad_alloc &) {
        result->structural_rank = -1;  // unknown; the outputs of pivoting stand
    }
    return LUPREP_OK;
}


extern "C" void luprep_free_pivot_result(luprep_pivot_result *result) {
    if (result == nullptr) return;
    std::free(result->perm);
    std::free(result->iperm);
    std::free(result->row_scale);
    std::free(result->col_scale);
    *result = luprep_pivot_result{};
}

namespace {

// The line the process-ending forms print for a failure: the solver's own words for the row
// pointers and the all-zero row, which its callers know by heart, and the structured error's
// message for the checks of ours that it never made.
void print_failure_and_exit(const luprep_error &error) {
    switch (error.status) {
        case LUPREP_ERR_EMPTY_ROW:
            LUPREP_FATAL("there exits zero row in matrix %ld\n", (long)error.row);
        case LUPREP_ERR_DECREASING_ROWPTR:
            LUPREP_FATAL("rowptr[%ld] > rowptr[%ld + 1]\n", (long)error.row, (long)error.row);
        case LUPREP_ERR_ZERO_ROW:
            LUPREP_FATAL("now_row_max = 0\n");
        default:
            LUPREP_FATAL("%s\n", error.message);
    }
}

}  // namespace

extern "C" void static_pivoting(const CSRMatrix *S, int64_t **perm, int64_t **iperm,
                                double **row_scale, double **col_scale) {
    const std::clock_t start_time = std::clock();
    RunControl control(nullptr);
    luprep_error error;
    if (status_without_exceptions(&error, "static pivoting", [&] {
            return run_static_pivoting(S, control, RowPointerEnds::within_entries, perm, iperm,
                                       row_scale, col_scale, nullptr, &error);
        }) != LUPREP_OK) {
        print_failure_and_exit(error);
    }
    std::printf("[TIME INFO]:static pivoting elapsed time: %lf ms\n",
                (double)(std::clock() - start_time) / CLOCKS_PER_SEC * 1000);
}

extern "C" void static_pivoting_v2(const int64_t *Ap, const int64_t *Ai, const double *Ax,
                                   int64_t n, int64_t nnz, int64_t **perm, int64_t **iperm,
                                   double **row_scale, double **col_scale) {
    CSRMatrix S;
    S.num_row = n;
    S.num_col = n;
    S.nnz = nnz;
    S.row_pointers = const_cast<int64_t *>(Ap);  // the record is only read
    S.col_indices = const_cast<int64_t *>(Ai);
    S.csr_values = const_cast<double *>(Ax);
    static_pivoting(&S, perm, iperm, row_scale, col_scale);
}
