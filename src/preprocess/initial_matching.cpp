// Initial matching: column minima as duals, a first assignment of each column's cheapest row, and
// one cheap chance (a direct match or a one-step augmenting path) for every row still unmatched.
//
// Ties decide which of several equally good matchings is returned, so every comparison keeps its
// exact strictness: costs equal to a column minimum go to the later row; of entries with equal
// least reduced cost the first in storage order wins, unless a later one has a free column and
// the earlier one has not.
#include "preprocess/workspace.h"

namespace luprep::detail {
namespace {

// Step 1. u(c) = least cost in column c (kInfinity for an empty column); col_perm[c] and
// save_tmp[c] = row and position of the last entry, in row order, that attains it.
void column_minima(Workspace &w) {
    const int64_t *Ap = w.Ap, *Ai = w.Ai;
    const double *cost = w.fabs_value;
    double *u = w.col_scale_value;
    for (int64_t i = 0; i < w.n; ++i) {
        for (int64_t j = Ap[i]; j < Ap[i + 1]; ++j) {
            const int64_t col = Ai[j];
            if (cost[j] <= u[col]) {
                u[col] = cost[j];
                w.col_perm[col] = i;
                w.save_tmp[col] = j;
            }
        }
    }
}

// Step 2. Each row that is the chosen cheapest row of some columns is matched to the lowest
// numbered of them (reduced cost 0); the other columns become free. Returns the matches made.
int64_t first_assignment(Workspace &w) {
    int64_t matched = 0;
    for (int64_t c = 0; c < w.n; ++c) {
        const int64_t r = w.col_perm[c];
        if (r < 0) continue;  // column without entries
        if (w.row_perm[r] < 0) {
            w.row_perm[r] = w.save_tmp[c];
            ++matched;
        } else {
            w.col_perm[c] = kNone;
        }
    }
    return matched;
}

// Scans row r from its cursor for a free column whose reduced cost is at most threshold. Returns
// the position found, or kNone after moving the cursor to the end of the row.
int64_t find_free_column(Workspace &w, int64_t r, double threshold) {
    const int64_t end = w.Ap[r + 1];
    for (int64_t k = w.rowptr_tmp[r]; k < end; ++k) {
        const int64_t col = w.Ai[k];
        if (w.col_perm[col] >= 0) continue;
        if (w.fabs_value[k] - w.col_scale_value[col] > threshold) continue;
        return k;
    }
    w.rowptr_tmp[r] = end;
    return kNone;
}

// Matches row r through the entry at position j: updates both sides and r's cursor.
inline void match(Workspace &w, int64_t r, int64_t j) {
    w.row_perm[r] = j;
    w.col_perm[w.Ai[j]] = r;
    w.rowptr_tmp[r] = j + 1;
}

// Step 3 for one unmatched row i. Returns true when row i was matched.
bool second_chance(Workspace &w, int64_t i) {
    const int64_t *Ai = w.Ai;
    const double *cost = w.fabs_value, *u = w.col_scale_value;
    const int64_t end = w.Ap[i + 1];

    // Choice: the first entry of least reduced cost whose column is free, else the first one.
    double col_max = kInfinity;
    int64_t save_col = kNone, save_index = kNone;
    for (int64_t j = w.Ap[i]; j < end; ++j) {
        const int64_t col = Ai[j];
        const double now_value = cost[j] - u[col];
        if (now_value < col_max ||
            (now_value == col_max && w.col_perm[col] < 0 && w.col_perm[save_col] >= 0)) {
            col_max = now_value;
            save_col = col;
            save_index = j;
        }
    }
    w.row_scale_value[i] = col_max;

    if (w.col_perm[save_col] < 0) {  // direct match
        match(w, i, save_index);
        return true;
    }
    // Short augmenting path: hand a tied column's holder a free column of its own, at no more
    // than its own least reduced cost, and take the column it held.
    for (int64_t j = save_index; j < end; ++j) {
        const int64_t col = Ai[j];
        if (cost[j] - u[col] > col_max) continue;
        const int64_t holder = w.col_perm[col];
        const int64_t k = find_free_column(w, holder, w.row_scale_value[holder]);
        if (k == kNone) continue;
        match(w, holder, k);
        match(w, i, j);
        return true;
    }
    return false;
}

}  // namespace

void initial_matching(Workspace &w, PhaseCounts &counts) {
    const int64_t n = w.n;
    column_minima(w);
    w.finish_flag = first_assignment(w);
    counts.matched_first_assignment = w.finish_flag;
    if (w.finish_flag == n) return;

    for (int64_t i = 0; i < n && w.finish_flag != n; ++i) {
        if (w.row_perm[i] >= 0) continue;
        if (second_chance(w, i)) ++w.finish_flag;
    }
    counts.matched_second_pass = w.finish_flag - counts.matched_first_assignment;
    // The augmenting-path search builds its own state (distances unknown, no column queued)
    // from the matching and the duals: nothing to hand over in row_scale_value or save_tmp.
}

}  // namespace luprep::detail
