// Iterated equilibration (Ruiz): every step takes the norms of the rows and columns of the
// current Dr A Dc and divides each factor by the square root of its norm, both from the same
// step's norms, until the deviation max |1 - norm| reaches tol or the steps run out.
//
// A step computes the norms of the current factors and, in the same passes, the next factors
// into a second pair of arrays; the pairs change places after the step. The unsymmetric forms
// take the row norms over A and the column norms over a column-wise copy of |A| made once, so
// that every norm is one sequential loop on one thread (scattered updates of the column norms
// from every thread cost about three times as much here). The norms are those of
// <luprep/scaling.h> to the last bit: each row's, each column's and each chunk's operations run in
// one fixed order on one thread, the parts of the rows and columns that threads take only decide
// who computes what, and the deviation is a maximum (exact in any order). Invariant at the top
// of each step: (r, c) are the factors of `steps` updates, and the norms about to be taken are
// theirs, so that the deviation reported is that of the factors returned. An update that would
// take a factor out of the normal range for good (the range rule of <luprep/scaling.h> could not
// bring it back) is not made: the iteration stops with the factors it has.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "preprocess/phase_parallel.h"
#include "preprocess/scaling_internal.h"

namespace luprep::detail {
namespace {

// The arrays of one step: current factors, next factors, liveness (a nonzero entry) of the rows
// (row_max > 0) and of the columns, and the column-wise copy of |A|.
struct StepState {
    const double *r, *c;
    double *r_next, *c_next;
    const double *row_max;
    const unsigned char *col_live;
    const ColumnCopy *columns;
};

// What one thread gathers in a step: the deviation of the current factors and the bounds of the
// next ones (which the range rule reads before they replace the current ones). A thread writes
// its tally once a chunk: a line of its own, since the threads' tallies sit side by side.
struct alignas(64) StepTally {
    double dev = 0;
    FactorBounds rows, cols;
    void join(const StepTally &o) {
        dev = max_deviation(dev, o.dev);
        rows.join(o.rows);
        cols.join(o.cols);
    }
};

// next = f / sqrt(norm) for a live index; f unchanged otherwise. Raises dev, widens bounds.
inline double updated(double f, double norm, bool live, double &dev, FactorBounds &bounds) {
    if (live) {
        raise_deviation(dev, norm);
        f /= std::sqrt(norm);
    }
    bounds.add(f);
    return f;
}

// Combines the threads' tallies (a maximum and bounds: exact in any order).
StepTally combined(const std::vector<StepTally> &tallies) {
    StepTally all;
    for (const StepTally &t : tallies) all.join(t);
    return all;
}

// max over k in [begin, end) of |x_k| f[index_k], in four independent maxima (exact in any
// order), so that a long row or column is not one chain of dependent comparisons. `last` as in
// fetch_ahead.
template <typename Index>
inline double largest_product(const double *x, const Index *index, const double *f,
                              int64_t begin, int64_t end, int64_t last) {
    double m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    int64_t k = begin;
    for (; k + 4 <= end; k += 4) {
        for (int u = 0; u < 4; ++u) fetch_ahead(f, index, k + u, last);
        m0 = std::max(m0, std::fabs(x[k]) * f[index[k]]);
        m1 = std::max(m1, std::fabs(x[k + 1]) * f[index[k + 1]]);
        m2 = std::max(m2, std::fabs(x[k + 2]) * f[index[k + 2]]);
        m3 = std::max(m3, std::fabs(x[k + 3]) * f[index[k + 3]]);
    }
    for (; k < end; ++k) {
        fetch_ahead(f, index, k, last);
        m0 = std::max(m0, std::fabs(x[k]) * f[index[k]]);
    }
    return std::max(std::max(m0, m1), std::max(m2, m3));
}

// The maximum of a live row or column whose products all vanished: the tiniest double, so that
// it never has the maximum 0 (the same as counting each vanished product of a nonzero magnitude
// as the tiniest double, since any positive maximum is at least that).
inline double live_maximum(double largest, bool live) {
    return largest == 0 && live ? kTiniest : largest;
}

// sum over k in [begin, end) of |x_k| f[index_k], from 0 in that order.
template <typename Index>
inline double sum_of_products(const double *x, const Index *index, const double *f,
                              int64_t begin, int64_t end, int64_t last) {
    double sum = 0;
    for (int64_t k = begin; k < end; ++k) {
        fetch_ahead(f, index, k, last);
        sum += std::fabs(x[k]) * f[index[k]];
    }
    return sum;
}

// Row i's aggregate of |a_ij| f_j over its entries in storage order (f: c, or d when symmetric).
template <bool One>
inline double row_aggregate(const ScalingMatrix &A, const double *f, int64_t i, bool live,
                            int64_t last) {
    if (One) return sum_of_products(A.Ax, A.Ai, f, A.Ap[i], A.Ap[i + 1], last);
    return live_maximum(largest_product(A.Ax, A.Ai, f, A.Ap[i], A.Ap[i + 1], last), live);
}

// ---- the unsymmetric forms: the rows over A, the columns over the column-wise copy ----

// Row i's norm r_i * agg_j |a_ij| c_j, entries in storage order.
template <bool One>
void unsymmetric_rows(const ScalingMatrix &A, const StepState &s, int64_t row_begin,
                      int64_t row_end, StepTally &tally_out) {
    StepTally tally = tally_out;
    const int64_t last = A.Ap[row_end] - 1;  // the part's last entry: the fetches stop there
    for (int64_t i = row_begin; i < row_end; ++i) {
        const bool live = s.row_max[i] > 0;
        const double agg = row_aggregate<One>(A, s.c, i, live, last);
        s.r_next[i] = updated(s.r[i], s.r[i] * agg, live, tally.dev, tally.rows);
    }
    tally_out = tally;
}

// Column j's aggregate of |a_ij| r_i over its entries in increasing row order; sums in chunks of
// LUPREP_SCALING_SUM_ROWS rows, added in chunk order (a maximum needs no chunks: it is exact;
// the caller applies live_maximum).
// `last` is the last entry of the thread's part, where the fetches ahead stop.
template <bool One, typename Row>
double column_aggregate(const Row *rows, const double *magnitude, int64_t begin, int64_t end,
                        int64_t last, const double *r) {
    static_assert((LUPREP_SCALING_SUM_ROWS & (LUPREP_SCALING_SUM_ROWS - 1)) == 0,
                  "the chunk of the column sums is a power of two");
    constexpr int kChunkShift = __builtin_ctz(LUPREP_SCALING_SUM_ROWS);
    if (!One) return largest_product(magnitude, rows, r, begin, end, last);
    double total = 0, partial = 0;
    int64_t chunk = begin < end ? (int64_t)rows[begin] >> kChunkShift : 0;
    for (int64_t k = begin; k < end; ++k) {
        fetch_ahead(r, rows, k, last);
        const int64_t i = (int64_t)rows[k];
        if ((i >> kChunkShift) != chunk) {  // the chunk's sum joins the total in chunk order
            total += partial;
            partial = 0;
            chunk = i >> kChunkShift;
        }
        partial += magnitude[k] * r[i];
    }
    return total + partial;
}

template <bool One, typename Row>
void unsymmetric_columns(const StepState &s, const Row *rows, int64_t begin, int64_t end,
                         StepTally &tally_out) {
    StepTally tally = tally_out;
    const int64_t *cp = s.columns->col_ptr.data();
    const double *magnitude = s.columns->magnitude.data();
    const int64_t last = cp[end] - 1;
    for (int64_t j = begin; j < end; ++j) {
        const bool live = s.col_live[j] != 0;
        double agg = column_aggregate<One>(rows, magnitude, cp[j], cp[j + 1], last, s.r);
        if (!One) agg = live_maximum(agg, live);
        s.c_next[j] = updated(s.c[j], s.c[j] * agg, live, tally.dev, tally.cols);
    }
    tally_out = tally;
}

template <bool One>
StepTally unsymmetric_step(const ScalingMatrix &A, const StepState &s, int threads) {
    std::vector<StepTally> tallies((size_t)threads);
    const int chunks = chunk_count(A.nnz, threads);
    for_row_chunks(threads, chunks, A.Ap, A.m, [&](int64_t row_begin, int64_t row_end, int t) {
        unsymmetric_rows<One>(A, s, row_begin, row_end, tallies[(size_t)t]);
        return true;
    });
    // Columns cut by entries too (col_ptr plays the row pointers' part).
    const ColumnCopy &cc = *s.columns;
    for_row_chunks(threads, chunks, cc.col_ptr.data(), A.n, [&](int64_t begin, int64_t end, int t) {
        if (!cc.rows32.empty() || cc.rows64.empty()) {
            unsymmetric_columns<One>(s, cc.rows32.data(), begin, end, tallies[(size_t)t]);
        } else {
            unsymmetric_columns<One>(s, cc.rows64.data(), begin, end, tallies[(size_t)t]);
        }
        return true;
    });
    return combined(tallies);
}

// ---- the symmetric forms: row norms only, one factor per index ----

template <bool One>
StepTally symmetric_step(const ScalingMatrix &A, const StepState &s, int threads) {
    std::vector<StepTally> tallies((size_t)threads);
    for_row_chunks(threads, chunk_count(A.nnz, threads), A.Ap, A.m,
                   [&](int64_t row_begin, int64_t row_end, int t) {
        StepTally tally = tallies[(size_t)t];
        const int64_t last = A.Ap[row_end] - 1;
        for (int64_t i = row_begin; i < row_end; ++i) {
            const bool live = s.row_max[i] > 0;
            const double norm = row_aggregate<One>(A, s.r, i, live, last);
            s.r_next[i] = updated(s.r[i], s.r[i] * norm, live, tally.dev, tally.rows);
        }
        tallies[(size_t)t] = tally;
        return true;
    });
    return combined(tallies);
}

}  // namespace

int iterate_scaling(const ScalingMatrix &A, const ScalingPlan &plan, RunControl &control,
                    int threads, const double *row_max, const unsigned char *col_live,
                    double *row_scale, double *col_scale, ScalingOutcome *outcome) {
    const bool symmetric = col_scale == nullptr;
    std::vector<double> r_next((size_t)A.m), c_next(symmetric ? 0 : (size_t)A.n);
    ColumnCopy columns;
    if (!symmetric) build_column_copy(A, threads, &columns);

    double *r = row_scale, *c = col_scale, *rn = r_next.data(), *cn = c_next.data();
    int step = 0;
    double dev = 0;
    for (;; ++step) {
        const StepState s{r, c, rn, cn, row_max, col_live, &columns};
        StepTally tally;
        if (symmetric) {
            tally = plan.norm == LUPREP_NORM_ONE ? symmetric_step<true>(A, s, threads)
                                                 : symmetric_step<false>(A, s, threads);
        } else {
            tally = plan.norm == LUPREP_NORM_ONE ? unsymmetric_step<true>(A, s, threads)
                                                 : unsymmetric_step<false>(A, s, threads);
        }
        dev = tally.dev;
        if (dev <= plan.tol || step == plan.max_steps) break;
        // An update the range rule could not bring back is not made: the factors of a matrix
        // without total support drift apart in the 1-norm until they leave the double range
        // (and then turn infinite, zero and NaN); the last factors that can be normal are kept.
        int shift;
        if (!range_rule_shift(tally.rows, symmetric ? nullptr : &tally.cols, &shift)) {
            outcome->range_stop = first_abnormal(A.m, A.n, rn, symmetric ? nullptr : cn);
            break;
        }
        std::swap(r, rn);
        if (!symmetric) std::swap(c, cn);
        if (control.checkpoint(LUPREP_PHASE_SCALING, step + 1, plan.max_steps))
            return LUPREP_ERR_CANCELLED;
    }
    // The factors of the last update may sit in the second pair of arrays.
    if (r != row_scale) std::memcpy(row_scale, r, (size_t)A.m * sizeof *r);
    if (!symmetric && c != col_scale) std::memcpy(col_scale, c, (size_t)A.n * sizeof *c);
    outcome->steps = step;
    outcome->deviation = dev;
    outcome->converged = dev <= plan.tol;
    return LUPREP_OK;
}

}  // namespace luprep::detail
