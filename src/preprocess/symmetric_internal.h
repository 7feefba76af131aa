// The steps of the symmetric form (internal): the symmetry check, the factors and the pivots,
// each on the outputs of static pivoting.
#ifndef LUPREP_PREPROCESS_SYMMETRIC_INTERNAL_H
#define LUPREP_PREPROCESS_SYMMETRIC_INTERNAL_H

#include <cstdint>
#include <limits>

#include <luprep/matrix.h>

#include "base/run_control.h"

namespace luprep::detail {

// The first stored entry, in storage order, whose mirror is missing or differs in magnitude.
struct SymmetryDefect {
    int64_t row = -1;
    int64_t col = -1;
    int64_t position = -1;
    double value = std::numeric_limits<double>::quiet_NaN();
    double mirror = std::numeric_limits<double>::quiet_NaN();  // NaN: mirror not stored
    // With LUPREP_ERR_OUT_OF_MEMORY: what could not be allocated, and its size.
    const char *failed_array = nullptr;
    int64_t failed_bytes = 0;
};

// Checks |a_ij| == |a_ji| with both stored, for every stored entry of S, which static pivoting
// has already accepted (columns in range, no column twice in a row, non-empty rows). Returns
// LUPREP_OK, LUPREP_ERR_NOT_SYMMETRIC with *defect filled, LUPREP_ERR_OUT_OF_MEMORY (with
// defect->failed_array and failed_bytes) or LUPREP_ERR_CANCELLED (polled through control).
int check_symmetry(const CSRMatrix &S, RunControl &control, SymmetryDefect *defect);

// True when index i is matched both as a row and as a column.
inline bool index_matched(const int64_t *perm, const int64_t *iperm, int64_t i) {
    return perm[i] >= 0 && perm[iperm[i]] == i;
}

// scale[i] = d_i for every index (the rule of <luprep/symmetric.h>) from static pivoting's
// perm, iperm, row_scale and col_scale; `complete` when every row is matched.
// The factors may overwrite row_scale (scale == row_scale): d_i is written after r_i is read.
// Threads from control (the same bits for any count).
void symmetric_scale(const CSRMatrix &S, const int64_t *perm, const int64_t *iperm,
                     const double *row_scale, const double *col_scale, bool complete,
                     const RunControl &control, double *scale);

// Cuts the cycles and chains of the matching into pivots laid out in pivots[0 .. n-1] as
// <luprep/symmetric.h> describes. Static pivoting's iperm is its scratch: it is overwritten.
void symmetric_pivots(int64_t n, const int64_t *perm, int64_t *iperm_then_partner, bool complete,
                      int64_t *pivots, int64_t *num_1x1, int64_t *num_2x2);

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_SYMMETRIC_INTERNAL_H
