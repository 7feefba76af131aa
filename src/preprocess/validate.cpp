// Input checks of static pivoting that need no workspace: arguments, row pointers, extents.
#include <algorithm>

#include <luprep/pivoting.h>

#include "base/error.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/workspace.h"

namespace luprep::detail {

// The caller tests its own pointers and passes the result as outputs_present; Ap is tested here
// because whether it may be null depends on n.
int check_arguments(const int64_t *Ap, int64_t n, bool outputs_present, luprep_error *error) {
    if (!outputs_present) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, kNone, kNone, kNone,
                         "null pointer passed for the matrix or an output");
    }
    if (n < 0) {
        return error_set(error, LUPREP_ERR_NEGATIVE_SIZE, kNone, kNone, kNone,
                         "matrix order n = %ld is negative", (long)n);
    }
    // With n = 0 a null Ap passes, and check_extents then returns before reading it.
    if (n > 0 && Ap == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, kNone, kNone, kNone,
                         "row pointers are null for n = %ld", (long)n);
    }
    return LUPREP_OK;
}

namespace {

// The first row of [begin, end) that is empty (unless accept_empty) or whose pointers
// decrease, else kNone.
int64_t first_bad_row(const int64_t *Ap, int64_t begin, int64_t end, bool accept_empty) {
    // The flag is tested once, outside the loops, which differ only in > against >=. For Ap = 0,
    // 2, 2, 5 the strict loop returns row 1, while the tolerant one returns kNone.
    if (accept_empty) {
        for (int64_t i = begin; i < end; ++i) {
            if (Ap[i] > Ap[i + 1]) return i;
        }
        return kNone;
    }
    for (int64_t i = begin; i < end; ++i) {
        if (Ap[i] >= Ap[i + 1]) return i;
    }
    return kNone;
}

// Expects a row that first_bad_row returned, so pointers that are not equal here must decrease.
int report_bad_row(const int64_t *Ap, int64_t i, luprep_error *error) {
    if (Ap[i] == Ap[i + 1]) {  // for one row the empty-row test comes first
        return error_set(error, LUPREP_ERR_EMPTY_ROW, i, kNone, kNone,
                         "row %ld (0-based) has no entries: rowptr[%ld] = rowptr[%ld] = %ld",
                         (long)i, (long)i, (long)(i + 1), (long)Ap[i]);
    }
    return error_set(error, LUPREP_ERR_DECREASING_ROWPTR, i, kNone, kNone,
                     "the row pointers decrease at row %ld (0-based): rowptr[%ld] = %ld > "
                     "rowptr[%ld] = %ld",
                     (long)i, (long)i, (long)Ap[i], (long)(i + 1), (long)Ap[i + 1]);
}

}  // namespace

int check_row_pointers(const int64_t *Ap, int64_t n, int threads, bool accept_empty,
                       luprep_error *error) {
    // The first offending row of each part; the earliest part that has one decides (one
    // thread scans the whole range directly: for_parts starts no region for it).
    constexpr int kMaxParts = 256;
    // Each part writes only its own slot, so no lock is needed. The slots start uninitialised and
    // the loop below reads all of them, so the body has to run for every t below used.
    int64_t first_bad[kMaxParts];
    const int used = threads < kMaxParts ? threads : kMaxParts;
    for_parts(used, n, [&](int64_t begin, int64_t end, int t) {
        first_bad[t] = first_bad_row(Ap, begin, end, accept_empty);
    });
    // Parts are read in row order, so the row reported does not depend on which thread finishes
    // first: with bad rows 7 and 40 in different parts, row 7 is named.
    for (int t = 0; t < used; ++t) {
        if (first_bad[t] != kNone) return report_bad_row(Ap, first_bad[t], error);
    }
    return LUPREP_OK;
}

// Looks only at the two ends of Ap. Together with pointers that never decrease
// (check_row_pointers), this keeps every row inside 0 .. nnz.
int check_extents(const Workspace &w, RowPointerEnds ends, luprep_error *error) {
    if (w.nnz < 0) {
        return error_set(error, LUPREP_ERR_NEGATIVE_SIZE, kNone, kNone, kNone,
                         "number of stored entries nnz = %ld is negative", (long)w.nnz);
    }
    const bool exact = ends == RowPointerEnds::exact;
    // With exact ends and a non-null Ap, n = 0 goes on: Ap[0] is then both ends and must equal 0
    // and nnz.
    if (w.n == 0 && (!exact || w.Ap == nullptr)) return LUPREP_OK;  // no row pointer is read
    const int64_t last_row = w.n > 0 ? w.n - 1 : kNone;
    if (w.Ap[0] < 0) {
        return error_set(error, LUPREP_ERR_ROWPTR_RANGE, 0, kNone, kNone,
                         "rowptr[0] = %ld is negative", (long)w.Ap[0]);
    }
    // The count is capped at nnz: rowptr[0] = 9 with nnz = 5 reports 5 entries, not 9.
    if (exact && w.Ap[0] != 0) {
        return error_set(error, LUPREP_ERR_ROWPTR_RANGE, 0, kNone, kNone,
                         "rowptr[0] = %ld, not 0: the %ld stored entries before it would belong "
                         "to no row",
                         (long)w.Ap[0], (long)std::min(w.Ap[0], w.nnz));
    }
    if (w.Ap[w.n] > w.nnz) {
        return error_set(error, LUPREP_ERR_ROWPTR_RANGE, last_row, kNone, kNone,
                         "rowptr[%ld] = %ld exceeds nnz = %ld", (long)w.n, (long)w.Ap[w.n],
                         (long)w.nnz);
    }
    // Larger values have already returned, so the difference is positive: rowptr[n] = 8 with nnz =
    // 10 reports 2 entries.
    if (exact && w.Ap[w.n] != w.nnz) {
        return error_set(error, LUPREP_ERR_ROWPTR_RANGE, last_row, kNone, kNone,
                         "rowptr[%ld] = %ld, not nnz = %ld: the %ld stored entries after it "
                         "would belong to no row",
                         (long)w.n, (long)w.Ap[w.n], (long)w.nnz, (long)(w.nnz - w.Ap[w.n]));
    }
    if (w.n == 0) return LUPREP_OK;
    // n >= 1 rows, each non-empty unless empty rows are accepted
    if ((w.Ai == nullptr || w.Ax == nullptr) && w.Ap[w.n] > w.Ap[0]) {
        // Null arrays are accepted when Ap[n] equals Ap[0], as when every row is empty.
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, kNone, kNone, kNone,
                         "column indices or values are null for nnz = %ld", (long)w.nnz);
    }
    return LUPREP_OK;
}

}  // namespace luprep::detail
