// Factors of the symmetric form: d_i = sqrt(r_i) * sqrt(c_i) from static pivoting's row and
// column factors where they mean something, and the largest-scaled-entry rule for every other
// index (see <luprep/symmetric.h>).
#include <atomic>
#include <cfloat>
#include <cmath>

#include "base/parallel.h"
#include "preprocess/symmetric_internal.h"

namespace luprep::detail {
namespace {

// Marks an index whose factor the rule still has to give (factors are never negative).
constexpr double kPending = -1.0;

// Largest magnitude in row i (static pivoting has checked that it is positive and finite).
double row_max(const CSRMatrix &S, int64_t i) {
    double m = 0.0;
    for (int64_t p = S.row_pointers[i]; p < S.row_pointers[i + 1]; ++p) {
        const double a = std::fabs(S.csr_values[p]);
        if (a > m) m = a;
    }
    return m;
}

// d from the duals when it is a normal double, else kPending.
inline double from_duals(double d) {
    return std::isnormal(d) ? d : kPending;
}

// The largest factor that keeps index i's entries with the indices already scaled (scale[j] not
// kPending) and its own diagonal at most 1: 1 / max(sqrt|a_ii|, |a_ij| d_j), 1 when that
// maximum is 0, never above the largest finite double.
double largest_safe_factor(const CSRMatrix &S, int64_t i, const double *scale) {
    double m = 0.0;
    for (int64_t p = S.row_pointers[i]; p < S.row_pointers[i + 1]; ++p) {
        const int64_t j = S.col_indices[p];
        const double a = std::fabs(S.csr_values[p]);
        double scaled_entry = 0.0;
        if (j == i) {
            scaled_entry = std::sqrt(a);
        } else if (scale[j] != kPending) {
            scaled_entry = a * scale[j];
        }
        if (scaled_entry > m) m = scaled_entry;
    }
    if (m == 0.0) return 1.0;
    const double d = 1.0 / m;
    return d <= DBL_MAX ? d : DBL_MAX;
}

// Largest scaled entry |d_i a_ij d_j| allowed before the factors from the duals are dropped:
// rounding stays below 1e-12 wherever the duals are accurate, while a stored zero's cost in
// the duals spoils them by far more.
constexpr double kBoundSlack = 1e-9;

// Whether every entry between two indices with factors scales to at most 1 + kBoundSlack (in
// parallel over chunks of rows).
bool bound_holds(const CSRMatrix &S, const double *scale, const RunControl &control) {
    const int64_t *Ap = S.row_pointers, *Ai = S.col_indices;
    const double *Ax = S.csr_values;
    RowChunks chunks(S);
    std::atomic<bool> holds{true};
    run_parallel(control.threads_for(Ap[S.num_row] - Ap[0]), [&](int) {
        for (int64_t k = chunks.take(); k < chunks.count() && holds; k = chunks.take()) {
            const int64_t end = chunks.first_row(k + 1);
            for (int64_t i = chunks.first_row(k); i < end; ++i) {
                if (scale[i] == kPending) continue;
                for (int64_t p = Ap[i]; p < Ap[i + 1]; ++p) {
                    const double d = scale[Ai[p]];
                    if (d != kPending && scale[i] * std::fabs(Ax[p]) * d > 1 + kBoundSlack) {
                        holds = false;
                    }
                }
            }
        }
    });
    return holds;
}

}  // namespace

void symmetric_scale(const CSRMatrix &S, const int64_t *perm, const int64_t *iperm,
                     const double *row_scale, const double *col_scale, bool complete,
                     bool stored_zero, const RunControl &control, double *scale) {
    const int64_t n = S.num_row;
    bool pending = false;
    if (complete) {
        const int threads = control.threads_for(n);
        std::atomic<bool> any_pending{false};
        run_parallel(threads, [&](int t) {
            const int64_t end = part_begin(n, threads, t + 1);
            bool mine = false;
            for (int64_t i = part_begin(n, threads, t); i < end; ++i) {
                scale[i] = from_duals(std::sqrt(row_scale[i]) * std::sqrt(col_scale[i]));
                mine = mine || scale[i] == kPending;
            }
            if (mine) any_pending = true;
        });
        pending = any_pending;
    } else {
        // Incomplete matching: static pivoting's row factors then omit the division by the row
        // maximum, which is put back here for the indices matched as a row and as a column.
        for (int64_t i = 0; i < n; ++i) {
            if (index_matched(perm, iperm, i)) {
                scale[i] = from_duals(std::sqrt(row_scale[i]) / std::sqrt(row_max(S, i)) *
                                      std::sqrt(col_scale[i]));
            } else {
                scale[i] = kPending;
            }
        }
        pending = true;
    }
    // A stored zero may have passed its enormous cost into the duals, where rounding then
    // spoils factors that still look normal: if the bound fails between two of them, the duals
    // are dropped and every factor comes from the rule.
    if (stored_zero && !bound_holds(S, scale, control)) {
        for (int64_t i = 0; i < n; ++i) scale[i] = kPending;
        pending = true;
    }
    if (!pending) return;
    // The rule, in increasing order of index: each reads only factors already final.
    for (int64_t i = 0; i < n; ++i) {
        if (scale[i] == kPending) scale[i] = largest_safe_factor(S, i, scale);
    }
}

}  // namespace luprep::detail
