// The one-pass max-norm scaling: row factors from the row maxima, then column factors from the
// column maxima of the row-scaled matrix (or one factor per index, 1 / sqrt of the row maximum,
// for the symmetric form); and the pass that measures the deviation of a scaling.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "preprocess/phase_parallel.h"
#include "preprocess/scaling_internal.h"

namespace luprep::detail {
namespace {

// The factor bringing a maximum to 1 (1 for a zero maximum: nothing to scale).
double inverse_factor(double largest, bool power_of_two) {
    if (largest == 0) return 1;
    return power_of_two ? power_of_two_below_inverse(largest) : 1 / largest;
}

// The symmetric form's factor for a row maximum: 1 / sqrt(largest), or the largest power of two
// d with d * d * largest <= 1 (exact: d * d is a power of two).
double inverse_sqrt_factor(double largest, bool power_of_two) {
    if (largest == 0) return 1;
    const double d = 1 / std::sqrt(largest);
    if (!power_of_two) return d;
    int e;
    std::frexp(d, &e);
    double p = std::ldexp(1.0, e - 1);  // the power of two at or below d
    if (p * p * largest > 1) p /= 2;    // d rounded up past a power of two
    return p;
}

// Raises *slot to v; several threads may raise one slot (a maximum is exact in any order). The
// bits of non-negative doubles order as the values do.
void raise_shared(double *slot, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    atomic_raise(reinterpret_cast<uint64_t *>(slot), bits);
}

}  // namespace

// col_max[j] = max_i |a_ij| r_i over the rows; an entry whose product vanishes counts as the
// tiniest double, so that a column with a nonzero entry never looks empty.
void column_maxima(const ScalingMatrix &A, const double *row_scale, int threads, double *col_max) {
    parallel_fill(threads, col_max, A.n, 0.0);
    const int64_t *Ap = A.Ap, *Ai = A.Ai;
    const double *Ax = A.Ax;
    if (threads <= 1) {
        for (int64_t i = 0; i < A.m; ++i) {
            const double r = row_scale[i];
            for (int64_t p = Ap[i]; p < Ap[i + 1]; ++p) {
                const double v = std::fabs(Ax[p]);
                double w = v * r;
                if (w == 0 && v != 0) w = kTiniest;
                if (w > col_max[Ai[p]]) col_max[Ai[p]] = w;
            }
        }
        return;
    }
    for_row_chunks(threads, chunk_count(A.nnz, threads), Ap, A.m,
                   [&](int64_t row_begin, int64_t row_end, int) {
        const int64_t last = Ap[row_end] - 1;
        for (int64_t i = row_begin; i < row_end; ++i) {
            const double r = row_scale[i];
            for (int64_t p = Ap[i]; p < Ap[i + 1]; ++p) {
                fetch_ahead(col_max, Ai, p, last);
                const double v = std::fabs(Ax[p]);
                double w = v * r;
                if (w == 0 && v != 0) w = kTiniest;
                double *slot = &col_max[Ai[p]];
                if (w > load_relaxed(slot)) raise_shared(slot, w);  // rarely: most entries lose
            }
        }
        return true;
    });
}

void one_pass_factors(const ScalingMatrix &A, const ScalingPlan &plan, const double *row_max,
                      int threads, double *row_scale, double *col_scale, double *col_work,
                      ScalingOutcome *outcome) {
    const bool pow2 = plan.power_of_two;
    std::vector<int64_t> empty((size_t)threads, 0);
    // Each thread counts in a local and writes its count once (the counts share cache lines).
    for_parts(threads, A.m, [&](int64_t begin, int64_t end, int t) {
        int64_t count = 0;
        for (int64_t i = begin; i < end; ++i) {
            row_scale[i] = plan.symmetric ? inverse_sqrt_factor(row_max[i], pow2)
                                          : inverse_factor(row_max[i], pow2);
            count += row_max[i] == 0;
        }
        empty[(size_t)t] = count;
    });
    outcome->empty_rows = 0;
    for (int64_t e : empty) outcome->empty_rows += e;
    outcome->steps = 0;
    outcome->converged = true;
    if (plan.symmetric) {
        outcome->empty_cols = outcome->empty_rows;
        return;
    }
    column_maxima(A, row_scale, threads, col_work);
    std::fill(empty.begin(), empty.end(), 0);
    for_parts(threads, A.n, [&](int64_t begin, int64_t end, int t) {
        int64_t count = 0;
        for (int64_t j = begin; j < end; ++j) {
            col_scale[j] = inverse_factor(col_work[j], pow2);
            count += col_work[j] == 0;
        }
        empty[(size_t)t] = count;
    });
    outcome->empty_cols = 0;
    for (int64_t e : empty) outcome->empty_cols += e;
}

double measure_max_deviation(const ScalingMatrix &A, const double *row_scale,
                             const double *col_scale, int threads, double *col_work) {
    const bool symmetric = col_scale == nullptr;
    const double *c = symmetric ? row_scale : col_scale;
    std::vector<double> dev((size_t)threads, 0.0);
    // Row i's norm r_i * max_j |a_ij| c_j; empty rows (maximum 0) take no part.
    for_row_chunks(threads, chunk_count(A.nnz, threads), A.Ap, A.m,
                   [&](int64_t row_begin, int64_t row_end, int t) {
        double d = dev[(size_t)t];  // written once a chunk
        const int64_t last = A.Ap[row_end] - 1;
        for (int64_t i = row_begin; i < row_end; ++i) {
            double largest = 0;
            bool live = false;
            for (int64_t p = A.Ap[i]; p < A.Ap[i + 1]; ++p) {
                fetch_ahead(c, A.Ai, p, last);
                const double v = std::fabs(A.Ax[p]);
                double u = v * c[A.Ai[p]];
                if (u == 0 && v != 0) u = kTiniest;
                live |= v != 0;
                if (u > largest) largest = u;
            }
            if (live) raise_deviation(d, row_scale[i] * largest);
        }
        dev[(size_t)t] = d;
        return true;
    });
    double deviation = 0;
    for (double d : dev) deviation = max_deviation(deviation, d);
    if (symmetric) return deviation;
    // Column j's norm c_j * max_i |a_ij| r_i.
    column_maxima(A, row_scale, threads, col_work);
    for (int64_t j = 0; j < A.n; ++j) {
        if (col_work[j] != 0) {
            double d = deviation;
            raise_deviation(d, col_scale[j] * col_work[j]);
            deviation = d;
        }
    }
    return deviation;
}

}  // namespace luprep::detail
