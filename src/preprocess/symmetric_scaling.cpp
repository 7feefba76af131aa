// Factors of the symmetric form: d_i = sqrt(r_i) * sqrt(c_i) from static pivoting's row and
// column factors, and for a structurally singular matrix the largest-scaled-entry rule for the
// indices the matching leaves without a row or a column (see <luprep/symmetric.h>).
#include <cfloat>
#include <cmath>

#include "base/parallel.h"
#include "preprocess/symmetric_internal.h"

namespace luprep::detail {
namespace {

// Largest magnitude in row i (static pivoting has checked that it is positive and finite).
double row_max(const CSRMatrix &S, int64_t i) {
    double m = 0.0;
    for (int64_t p = S.row_pointers[i]; p < S.row_pointers[i + 1]; ++p) {
        const double a = std::fabs(S.csr_values[p]);
        if (a > m) m = a;
    }
    return m;
}

// The largest factor that keeps index i's entries with the indices scaled before it (every
// matched index and the unmatched ones below i), and its own diagonal, at most 1:
// 1 / max(sqrt|a_ii|, |a_ij| d_j), 1 when that maximum is 0, never above the largest finite
// double.
double largest_safe_factor(const CSRMatrix &S, const int64_t *perm, const int64_t *iperm, int64_t i,
                           const double *scale) {
    double m = 0.0;
    for (int64_t p = S.row_pointers[i]; p < S.row_pointers[i + 1]; ++p) {
        const int64_t j = S.col_indices[p];
        const double a = std::fabs(S.csr_values[p]);
        double scaled_entry = 0.0;
        if (j == i) {
            scaled_entry = std::sqrt(a);
        } else if (j < i || index_matched(perm, iperm, j)) {
            scaled_entry = a * scale[j];
        }
        if (scaled_entry > m) m = scaled_entry;
    }
    if (m == 0.0) return 1.0;
    const double d = 1.0 / m;
    return d <= DBL_MAX ? d : DBL_MAX;
}

}  // namespace

void symmetric_scale(const CSRMatrix &S, const int64_t *perm, const int64_t *iperm,
                     const double *row_scale, const double *col_scale, bool complete,
                     const RunControl &control, double *scale) {
    const int64_t n = S.num_row;
    if (complete) {
        const int threads = control.threads_for(n);
        run_parallel(threads, [&](int t) {
            const int64_t end = part_begin(n, threads, t + 1);
            for (int64_t i = part_begin(n, threads, t); i < end; ++i) {
                scale[i] = std::sqrt(row_scale[i]) * std::sqrt(col_scale[i]);
            }
        });
        return;
    }
    // Incomplete matching: static pivoting's row factors then omit the division by the row
    // maximum, which is put back here for the matched indices; the others follow in increasing
    // order, each reading only factors already final.
    for (int64_t i = 0; i < n; ++i) {
        if (index_matched(perm, iperm, i)) {
            scale[i] = std::sqrt(row_scale[i]) / std::sqrt(row_max(S, i)) * std::sqrt(col_scale[i]);
        }
    }
    for (int64_t i = 0; i < n; ++i) {
        if (!index_matched(perm, iperm, i))
            scale[i] = largest_safe_factor(S, perm, iperm, i, scale);
    }
}

}  // namespace luprep::detail
