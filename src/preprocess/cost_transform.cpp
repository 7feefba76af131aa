// Cost transform of static pivoting: cost(j) = log(rowmax(i)) - log|a_j| per stored entry.
//
// Maximising the product of matched magnitudes is minimising the sum of these costs, which are
// >= 0 and 0 on each row's largest entries. A stored zero gets the fixed cost DBL_MAX / 5.
#include <cmath>
#include <cstring>

#include <luprep/pivoting.h>

#include "base/error.h"
#include "preprocess/workspace.h"

namespace luprep::detail {
namespace {

// The first entry, in row order, that the matching cannot use.
struct EntryDefect {
    int code = LUPREP_OK;
    int64_t row = 0;
    int64_t position = 0;
    int64_t earlier_position = 0;  // for a repeated column
};

// Rows up to this length look for a repeated column among their own earlier entries; longer rows
// use the column-indexed marker array. A short scan touches only the row's own (cached) indices,
// while the marker costs one random access into an n-long array per entry plus filling that array
// once, which dominates the transform on large matrices with few entries per row.
constexpr int64_t kShortRow = 32;

// Records in `defect` what is wrong with entry j of row i, if anything, checking in this order:
// column in range, column not already held earlier in the row, finite value. `earlier` finds the
// earlier position of column col in the row (or kNone); as checking stops at the first defect,
// every earlier entry of the row passed, so at most one earlier entry holds col.
template <typename FindEarlier>
inline bool check_entry(const Workspace &w, int64_t i, int64_t j, double a, FindEarlier earlier,
                        EntryDefect &defect) {
    const int64_t col = w.Ai[j];
    if (col < 0 || col >= w.n) {
        defect = {LUPREP_ERR_COLUMN_INDEX, i, j, 0};
        return false;
    }
    const int64_t previous = earlier(col);
    if (previous != kNone) {
        defect = {LUPREP_ERR_DUPLICATE_ENTRY, i, j, previous};
        return false;
    }
    if (!(a <= DBL_MAX)) {  // NaN or infinity
        defect = {LUPREP_ERR_NONFINITE_VALUE, i, j, 0};
        return false;
    }
    return true;
}

int report_defect(const Workspace &w, const EntryDefect &d, luprep_error *error) {
    const long row = (long)d.row, pos = (long)d.position, col = (long)w.Ai[d.position];
    switch (d.code) {
        case LUPREP_ERR_COLUMN_INDEX:
            return error_set(error, d.code, d.row, col, d.position,
                             "column index %ld at position %ld of row %ld is outside 0 .. %ld", col,
                             pos, row, (long)(w.n - 1));
        case LUPREP_ERR_DUPLICATE_ENTRY:
            error_set(error, d.code, d.row, col, d.position,
                      "row %ld holds column %ld twice, at positions %ld and %ld", row, col,
                      (long)d.earlier_position, pos);
            if (error) error->count = 2;
            return d.code;
        default:
            error_set(error, d.code, d.row, col, d.position,
                      "value %g at position %ld of row %ld (column %ld) is not finite",
                      w.Ax[d.position], pos, row, col);
            if (error) error->values[0] = w.Ax[d.position];
            return d.code;
    }
}

}  // namespace

// fabs_value[j] = cost(j) for every entry, max_value[i] = rowmax(i). The first all-zero row ends
// the transform. Entries are checked on the way (column in range, no column twice in a row,
// finite value); the first bad one is reported only once every row has been transformed, so an
// all-zero row anywhere keeps precedence. Uses queue as scratch (read by no later phase first).
int transform_costs(Workspace &w, luprep_error *error) {
    const int64_t n = w.n, *Ap = w.Ap;
    const double *Ax = w.Ax;
    double *fabs_value = w.fabs_value;
    // last_position[c]: the last position at which column c was seen in a long row (positions
    // grow with the row, so a value >= the row's start means "earlier in this row"). Filled with
    // kNone only when the first long row comes, as short rows never read it.
    int64_t *last_position = w.queue;
    bool marker_ready = false;
    EntryDefect defect;

    for (int64_t i = 0; i < n; ++i) {
        const int64_t begin = Ap[i], end = Ap[i + 1];
        const bool short_row = end - begin <= kShortRow;
        if (!short_row && !marker_ready && defect.code == LUPREP_OK) {
            std::memset(last_position, 0xFF, (size_t)n * sizeof(int64_t));  // all kNone
            marker_ready = true;
        }
        double now_row_max = 0.0;
        for (int64_t j = begin; j < end; ++j) {
            const double a = Ax[j] > 0 ? Ax[j] : -Ax[j];
            fabs_value[j] = a;
            if (a > now_row_max) now_row_max = a;
            if (defect.code != LUPREP_OK) continue;
            if (short_row) {
                const auto earlier_in_row = [&](int64_t col) {
                    for (int64_t k = begin; k < j; ++k) {
                        if (w.Ai[k] == col) return k;
                    }
                    return kNone;
                };
                check_entry(w, i, j, a, earlier_in_row, defect);
            } else {
                const auto earlier_marked = [&](int64_t col) {
                    return last_position[col] >= begin ? last_position[col] : kNone;
                };
                if (check_entry(w, i, j, a, earlier_marked, defect)) last_position[w.Ai[j]] = j;
            }
        }
        w.max_value[i] = now_row_max;
        if (now_row_max == 0) {
            return error_set(error, LUPREP_ERR_ZERO_ROW, i, kNone, kNone, "now_row_max = 0");
        }
        const double log_row_max = std::log(now_row_max);
        for (int64_t j = begin; j < end; ++j) {
            fabs_value[j] =
                fabs_value[j] == 0 ? kStoredZeroCost : log_row_max - std::log(fabs_value[j]);
        }
    }
    if (defect.code != LUPREP_OK) return report_defect(w, defect, error);
    return LUPREP_OK;
}

}  // namespace luprep::detail
