// Cost transform of static pivoting: cost(j) = log(rowmax(i)) - log|a_j| per stored entry.
//
// Maximising the product of matched magnitudes is minimising the sum of these costs, which are
// >= 0 and 0 on each row's largest entries. A stored zero gets the fixed cost DBL_MAX / 5.
#include <cmath>
#include <cstring>

#include <luprep/pivoting.h>

#include "base/report.h"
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

// Records in `defect` what is wrong with entry j of row i, if anything. last_position[c] is the
// last position at which column c was seen (positions grow with the row, so a value >= row_begin
// means "earlier in this row").
inline void check_entry(const Workspace &w, int64_t i, int64_t row_begin, int64_t j, double a,
                        int64_t *last_position, EntryDefect &defect) {
    const int64_t col = w.Ai[j];
    if (col < 0 || col >= w.n) {
        defect = {LUPREP_ERR_COLUMN_INDEX, i, j, 0};
    } else if (last_position[col] >= row_begin) {
        defect = {LUPREP_ERR_DUPLICATE_ENTRY, i, j, last_position[col]};
    } else if (!(a <= DBL_MAX)) {  // NaN or infinity
        defect = {LUPREP_ERR_NONFINITE_VALUE, i, j, 0};
    } else {
        last_position[col] = j;
    }
}

int report_defect(const Workspace &w, const EntryDefect &d, char *message, size_t size) {
    const long row = (long)d.row, pos = (long)d.position, col = (long)w.Ai[d.position];
    switch (d.code) {
        case LUPREP_ERR_COLUMN_INDEX:
            luprep_set_message(message, size,
                               "column index %ld at position %ld of row %ld is outside 0 .. %ld",
                               col, pos, row, (long)(w.n - 1));
            break;
        case LUPREP_ERR_DUPLICATE_ENTRY:
            luprep_set_message(message, size,
                               "row %ld holds column %ld twice, at positions %ld and %ld", row,
                               col, (long)d.earlier_position, pos);
            break;
        default:
            luprep_set_message(message, size,
                               "value %g at position %ld of row %ld (column %ld) is not finite",
                               w.Ax[d.position], pos, row, col);
            break;
    }
    return d.code;
}

}  // namespace

// fabs_value[j] = cost(j) for every entry, max_value[i] = rowmax(i). The first all-zero row ends
// the transform. Entries are checked on the way (column in range, no column twice in a row,
// finite value); the first bad one is reported only once every row has been transformed, so an
// all-zero row anywhere keeps precedence. Uses queue as scratch (read by no later phase first).
int transform_costs(Workspace &w, char *message, size_t size) {
    const int64_t n = w.n, *Ap = w.Ap;
    const double *Ax = w.Ax;
    double *fabs_value = w.fabs_value;
    int64_t *last_position = w.queue;
    std::memset(last_position, 0xFF, (size_t)n * sizeof(int64_t));  // all kNone
    EntryDefect defect;

    for (int64_t i = 0; i < n; ++i) {
        const int64_t begin = Ap[i], end = Ap[i + 1];
        double now_row_max = 0.0;
        for (int64_t j = begin; j < end; ++j) {
            const double a = Ax[j] > 0 ? Ax[j] : -Ax[j];
            fabs_value[j] = a;
            if (a > now_row_max) now_row_max = a;
            if (defect.code == LUPREP_OK) check_entry(w, i, begin, j, a, last_position, defect);
        }
        w.max_value[i] = now_row_max;
        if (now_row_max == 0) {
            luprep_set_message(message, size, "now_row_max = 0");
            return LUPREP_ERR_ZERO_ROW;
        }
        const double log_row_max = std::log(now_row_max);
        for (int64_t j = begin; j < end; ++j) {
            fabs_value[j] = fabs_value[j] == 0 ? kStoredZeroCost
                                               : log_row_max - std::log(fabs_value[j]);
        }
    }
    if (defect.code != LUPREP_OK) return report_defect(w, defect, message, size);
    return LUPREP_OK;
}

}  // namespace luprep::detail
