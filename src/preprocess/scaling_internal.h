// The steps of the scalings (internal): the checks, the one pass, the iterated steps, the
// column-wise copy, the symmetry check and the range rule, each on one validated matrix.
#ifndef LUPREP_PREPROCESS_SCALING_INTERNAL_H
#define LUPREP_PREPROCESS_SCALING_INTERNAL_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <luprep/scaling.h>

#include "base/run_control.h"

namespace luprep::detail {

constexpr int64_t kNoScalingIndex = -1;

// Stands for a product |a| r or |a| c that vanished although |a| is not 0.
constexpr double kTiniest = std::numeric_limits<double>::denorm_min();

// The arrays of A once the argument checks passed: m rows, n columns, row pointers from 0 to nnz.
struct ScalingMatrix {
    int64_t m = 0, n = 0, nnz = 0;
    const int64_t *Ap = nullptr;
    const int64_t *Ai = nullptr;
    const double *Ax = nullptr;
};

// A failure found by a step, reported by the driver: the status and where.
struct ScalingFault {
    int status = LUPREP_OK;
    int64_t row = kNoScalingIndex, col = kNoScalingIndex, position = kNoScalingIndex;
    double value = std::numeric_limits<double>::quiet_NaN();
    double mirror = std::numeric_limits<double>::quiet_NaN();
    bool failed() const { return status != LUPREP_OK; }
};

// What the driver resolved from the parameters.
struct ScalingPlan {
    int method = LUPREP_SCALING_ITERATED;
    int norm = LUPREP_NORM_MAX;
    bool symmetric = false;
    bool from_matching = false;
    bool power_of_two = false;
    bool measure = false;
    int max_steps = LUPREP_SCALING_DEFAULT_MAX_STEPS;
    double tol = LUPREP_SCALING_DEFAULT_TOL;
};

// What the iteration reports.
struct ScalingOutcome {
    int steps = 0;
    bool converged = true;
    double deviation = std::numeric_limits<double>::quiet_NaN();
    int64_t empty_rows = 0, empty_cols = 0;
    // Failed (LUPREP_ERR_FACTOR_RANGE, the first factor that could not be normal and the value
    // it would have taken) when the iteration stopped before an update that the range rule could
    // not have brought back into the normal range; the factors are those before that update.
    ScalingFault range_stop;
};

inline uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The least and the greatest of a set of factors, by their bits: positive doubles order as their
// bits do, and a negative, infinite or NaN factor has bits above those of every positive finite
// one, so that two integer comparisons a factor tell everything the range rule needs.
struct FactorBounds {
    uint64_t low = UINT64_MAX, high = 0;
    void add(double f) {
        const uint64_t b = bits_of(f);
        low = b < low ? b : low;
        high = b > high ? b : high;
    }
    void join(const FactorBounds &o) {
        low = o.low < low ? o.low : low;
        high = o.high > high ? o.high : high;
    }
    bool empty() const { return low > high; }
    double least() const { return from_bits(low); }
    double greatest() const { return from_bits(high); }
    static double from_bits(uint64_t b) {
        double x;
        std::memcpy(&x, &b, sizeof x);
        return x;
    }
};

// ---- checks (scaling_check.cpp) ----

// live[j] = 1 when column j holds a nonzero entry, else 0 (n bytes).
void mark_live_columns(const ScalingMatrix &A, int threads, unsigned char *live);

// The row pointers: row_pointers[0] == 0, never decreasing, row_pointers[m] == nnz.
ScalingFault check_scaling_rows(const ScalingMatrix &A, int threads);

// The entries: every column index in 0 .. n-1 and every value finite; the first offender in
// storage order. When row_max is not null, also row_max[i] = max_j |a_ij| (0 for a row without
// a nonzero entry), in the same pass.
ScalingFault check_scaling_entries(const ScalingMatrix &A, int threads, double *row_max);

// ---- the one pass (scaling_one_pass.cpp) ----

// r from the row maxima, then c from the column maxima of the row-scaled matrix (unsymmetric);
// or d_i = 1 / sqrt(row_max[i]) (symmetric: col_scale null). Counts the empty rows and columns.
void one_pass_factors(const ScalingMatrix &A, const ScalingPlan &plan, const double *row_max,
                      int threads, double *row_scale, double *col_scale, double *col_work,
                      ScalingOutcome *outcome);

// col_max[j] = max_i |a_ij| r_i; an entry whose product vanishes counts as the tiniest double,
// so that a column with a nonzero entry never looks empty (its factor then overflows, which the
// range rule reports).
void column_maxima(const ScalingMatrix &A, const double *row_scale, int threads, double *col_max);

// The deviation of the scaling, by the norms of <luprep/scaling.h> (one more pass).
double measure_max_deviation(const ScalingMatrix &A, const double *row_scale,
                             const double *col_scale, int threads, double *col_work);

// ---- the iterated forms (scaling_iterated.cpp) ----

// The column-wise copy of |A| that the column norms of the iterated unsymmetric forms read (rows
// in increasing order within each column, storage order within a row): a column's norm is then
// one sequential pass on one thread, instead of updates scattered over the columns from every
// thread. rows32 when m < 2^32, else rows64.
struct ColumnCopy {
    std::vector<int64_t> col_ptr;  // n + 1
    std::vector<uint32_t> rows32;  // nnz, when m < 2^32
    std::vector<int64_t> rows64;   // nnz, otherwise
    std::vector<double> magnitude; // nnz: |a_ij|
};

// Equilibration from the factors in row_scale and col_scale (1 or the matching's), updated in
// place; col_scale is null for the symmetric form (row_scale then holds d). Returns
// LUPREP_ERR_CANCELLED when the progress callback asked to stop (control polled every step).
// row_max (m) tells the live rows (> 0), col_live (n) the live columns; only they are updated and
// measured. threads: the call's count (scaling_threads).
int iterate_scaling(const ScalingMatrix &A, const ScalingPlan &plan, RunControl &control,
                    int threads, const double *row_max, const unsigned char *col_live,
                    double *row_scale, double *col_scale, ScalingOutcome *outcome);

// ---- the column-wise pattern (scaling_columns.cpp) ----

// col_ptr (n + 1) and position (nnz): the positions of column j's entries, in increasing order,
// at position[col_ptr[j] .. col_ptr[j+1]-1]; row_of (nnz) their rows. The same arrays for every
// thread count.
void column_positions(const ScalingMatrix &A, int threads, std::vector<int64_t> &col_ptr,
                      std::vector<int64_t> &position, std::vector<int64_t> &row_of);

// The copy of |A| by columns for the iterated unsymmetric forms.
void build_column_copy(const ScalingMatrix &A, int threads, ColumnCopy *copy);

// ---- the symmetric check (scaling_symmetry.cpp) ----

// A square, checked: every stored a_ij has one stored a_ji with |a_ji| == |a_ij|, and no column
// is stored twice in a row. The first offender in storage order.
ScalingFault check_symmetric_magnitudes(const ScalingMatrix &A, int threads);

// ---- the range rule (scaling_range.cpp) ----

// Brings the factors into the normal range by one power-of-two shift, as <luprep/scaling.h>
// says, or names the first factor that cannot be normal. col_scale null: the symmetric form, no
// shift. *shift receives s.
ScalingFault keep_factors_normal(int64_t m, int64_t n, double *row_scale, double *col_scale,
                                 int *shift);

// The range rule on the bounds of the row factors and of the column factors (cols null: the
// symmetric form, which cannot shift): true, with *shift = s (0 when all are normal), when every
// factor is normal after the shift; false when no shift makes them all normal.
bool range_rule_shift(const FactorBounds &rows, const FactorBounds *cols, int *shift);

// The first factor that is not a positive normal double, rows first (for the symmetric form, c
// null, row and col both name the index); none when all are.
ScalingFault first_abnormal(int64_t m, int64_t n, const double *r, const double *c);

// ---- the messages the distributed face shares ----

// LUPREP_ERR_FACTOR_RANGE naming f's factor (row, col and values[0] as in f).
int report_factor_range(const ScalingFault &f, luprep_error *error);

// LUPREP_NOT_CONVERGED and why: the steps ran out, or the next update would have taken a factor
// out of the normal range (outcome.range_stop: row, col and values[0] then name it).
int report_not_converged(const ScalingOutcome &outcome, double tol, luprep_error *error);

// ---- small shared pieces ----

// Threads for the passes of a scaling over `items` (entries, rows and columns): what the options
// ask for, but never more than one per RunControl::kItemsPerThread items, even for a count the
// caller gave. An iterated step runs its regions every step, and waking threads on every step of
// a tiny input costs far more than the step itself (a 10,000-step call on a matrix of a few
// hundred entries took seconds on 15 threads). A function of the input and the options only; the
// results do not depend on it anyway.
int scaling_threads(const RunControl &control, int64_t items);

// Tests: true makes scaling_threads give the count asked for whatever the input's size, so that
// small matrices show the threaded passes; false restores the rule. Process-wide.
void force_scaling_threads(bool on);

// Chunks of rows (or columns) that the threads of a pass take in turn, whichever is free next, so
// that a thread the machine delays holds up no more than a chunk: about 2^15 entries each, at
// least 4 per thread. Which thread takes a chunk changes no result (each row and column is one
// thread's, and what the threads combine are exact maxima and integer counts).
inline int chunk_count(int64_t entries, int threads) {
    const int64_t by_size = entries >> 15;
    const int64_t at_least = 4 * (int64_t)threads;
    return (int)(by_size > (1 << 16) ? (1 << 16) : by_size > at_least ? by_size : at_least);
}

// Entries ahead of the current one whose factor is fetched into cache: the passes read a factor
// at a random place for every entry (the column's, or the row's), and a core that waits for each
// in turn leaves the memory idle; fetched this far ahead, enough of them are on their way at once
// (b family, 1.2·10^7 entries: a row pass about 2.5 times faster). Only the speed depends on it.
constexpr int64_t kFetchAhead = 64;

// Fetches factor[index[k + kFetchAhead]] into cache, or factor[index[last]] near the end of a part
// (so that no index past the part is read).
template <typename Index>
inline void fetch_ahead(const double *factor, const Index *index, int64_t k, int64_t last) {
    const int64_t ahead = k + kFetchAhead < last ? k + kFetchAhead : last;
    __builtin_prefetch(factor + index[ahead]);
}

// The largest power of two not above 1 / x, for a positive finite x (exact: from x's exponent).
inline double power_of_two_below_inverse(double x) {
    int e;
    const double f = std::frexp(x, &e);  // x = f 2^e, f in [1/2, 1)
    return f == 0.5 ? std::ldexp(1.0, 1 - e) : std::ldexp(1.0, -e);
}

// Raises dev to |1 - norm|; a NaN, once there, stays.
inline void raise_deviation(double &dev, double norm) {
    const double d = std::fabs(1 - norm);
    if (!(d <= dev) && !std::isnan(dev)) dev = d;
}

// The larger of two deviations, a NaN in either winning.
inline double max_deviation(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
    return a < b ? b : a;
}

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_SCALING_INTERNAL_H
