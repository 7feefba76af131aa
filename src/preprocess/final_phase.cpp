// Final phase: turns the matching and its duals into perm, iperm, row_scale and col_scale.
//
// Complete matching: row_scale[r] = exp((cost(k) - u(q)) - log rowmax(r)) for the matched entry k
// of row r in column q, col_scale[c] = exp(u(c)); the matched entries then scale to magnitude 1
// and, by dual feasibility, every other entry to at most 1. Incomplete matching: the unmatched
// columns receive the unmatched rows in increasing order so that iperm is a permutation, and the
// factors are not divided by the row maxima.
#include <cmath>

#include "preprocess/factor_range.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/workspace.h"

namespace luprep::detail {

// The loops over rows and columns are split over threads where no element depends on another
// of the same loop; the list of unmatched columns and its pairing with the unmatched rows run in
// order on the calling thread.
void final_phase(Workspace &w) {
    const int64_t n = w.n;
    int64_t *row_perm = w.row_perm, *col_perm = w.col_perm;
    double *row_scale = w.row_scale_value, *col_scale = w.col_scale_value;
    const int threads = w.control ? w.control->threads_for(n) : 1;

    if (w.finish_flag == n) {
        // Complete matching: each row's dual v(r) = reduced cost of its matched entry k, less
        // log rowmax(r), and its position becomes the column Ai[k] (col_perm is then the
        // inverse: the matching phases keep the two sides in step).
        for_parts(threads, n, [&](int64_t begin, int64_t end, int) {
            for (int64_t i = begin; i < end; ++i) {
                const int64_t k = row_perm[i], q = w.Ai[k];
                const double v = w.fabs_value[k] - col_scale[q];
                row_scale[i] = v - w.max_value[i];  // log rowmax(i)
                row_perm[i] = q;
            }
        });
    } else {
        // Row duals v(r) = reduced cost of the matched entry; unmatched columns get u = 0. A
        // row's matched column is always matched, so zeroing in the same pass never changes a
        // value read (by this thread or another).
        for_parts(threads, n, [&](int64_t begin, int64_t end, int) {
            for (int64_t i = begin; i < end; ++i) {
                const int64_t k = row_perm[i];
                row_scale[i] = k >= 0 ? w.fabs_value[k] - col_scale[w.Ai[k]] : 0.0;
                if (col_perm[i] < 0) col_scale[i] = 0.0;
            }
        });
        parallel_fill(threads, row_perm, n, kNone);
        int64_t *unmatched_cols = w.ans_queue;
        int64_t unmatched_count = 0;
        for (int64_t c = 0; c < n; ++c) {
            if (col_perm[c] < 0) {
                unmatched_cols[unmatched_count++] = c;
            } else {
                row_perm[col_perm[c]] = c;
            }
        }
        int64_t m = 0;
        for (int64_t r = 0; r < n; ++r) {
            if (row_perm[r] == kNone) col_perm[unmatched_cols[m++]] = r;
        }
    }

    if (write_shifted_factors(w)) return;  // factors out of range: one shift brought them in
    for_parts(threads, n, [&](int64_t begin, int64_t end, int) {
        for (int64_t i = begin; i < end; ++i) col_scale[i] = std::exp(col_scale[i]);
        for (int64_t i = begin; i < end; ++i) row_scale[i] = std::exp(row_scale[i]);
    });
}

}  // namespace luprep::detail
