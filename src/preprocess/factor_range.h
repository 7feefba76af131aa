// Keeping the scaling factors inside the range of normal doubles (internal).
#ifndef LUPREP_PREPROCESS_FACTOR_RANGE_H
#define LUPREP_PREPROCESS_FACTOR_RANGE_H

#include <cstdint>
#include <limits>

#include "preprocess/workspace.h"

namespace luprep::detail {

// Smallest and largest of the arguments of a set of matched rows (or columns); a NaN is skipped
// here and caught when its shifted factor is classified.
struct ArgumentExtent {
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    void add(double x) {
        if (x < min) min = x;
        if (x > max) max = x;
    }
};

// The extents of one connected component's matched rows and matched columns, from which its own
// shift is taken.
struct ComponentExtents {
    ArgumentExtent rows, columns;
};

// Called by the final phase once row_perm holds column numbers (kNone for an unmatched row) and
// col_perm is a full permutation, while row_scale_value and col_scale_value still hold the
// arguments of exp: x_r for row r, y_c for column c, 0 for unmatched rows and columns.
//
// Adding s to every row argument and subtracting it from every column argument changes no
// product row_scale[r] * col_scale[c]. When exp of every argument is a normal double, nothing is
// done and false is returned: the caller then takes the exponentials itself. Otherwise, with
//   s = ((min y_c + max y_c) - (min x_r + max x_r)) / 4
// (minima and maxima over the matched rows and matched columns, evaluated in this order), the
// factors of the matched rows become exp(x_r + s) and those of the matched columns exp(y_c - s),
// the unmatched ones 1, and true is returned, provided that every one of these factors is a
// normal double. If one is not, each connected component of the graph of rows, columns and
// stored entries that holds an unshifted factor that is not normal takes that shift computed
// over its own matched rows and columns, when this makes all of its factors normal; the other
// components keep exp of their unshifted arguments, and true is returned if some component was
// brought in. Otherwise false is returned and the unshifted factors are taken, so that the
// shift never makes a result worse. The arrays are left untouched whenever false is returned,
// and nothing allocates memory, so the outputs never depend on how much is free: the one shift's
// factors are first written into max_value and fabs_value, and the components' links, extents
// and states are the memory plan's views of the block (component_shift_views), which holds
// nothing the call reads once the final phase has taken the row duals and listed the unmatched
// columns.
bool write_shifted_factors(Workspace &w);

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_FACTOR_RANGE_H
