// Input checks of static pivoting that need no workspace: arguments, row pointers, extents.
#include <luprep/pivoting.h>

#include "base/report.h"
#include "preprocess/workspace.h"

namespace luprep::detail {

int check_arguments(const int64_t *Ap, int64_t n, bool outputs_present, char *message,
                    size_t size) {
    if (!outputs_present) {
        luprep_set_message(message, size, "null pointer passed for the matrix or an output");
        return LUPREP_ERR_NULL_ARGUMENT;
    }
    if (n < 0) {
        luprep_set_message(message, size, "matrix order n = %ld is negative", (long)n);
        return LUPREP_ERR_NEGATIVE_SIZE;
    }
    if (n > 0 && Ap == nullptr) {
        luprep_set_message(message, size, "row pointers are null for n = %ld", (long)n);
        return LUPREP_ERR_NULL_ARGUMENT;
    }
    return LUPREP_OK;
}

int check_row_pointers(const int64_t *Ap, int64_t n, char *message, size_t size) {
    for (int64_t i = 0; i < n; ++i) {
        if (Ap[i] == Ap[i + 1]) {
            luprep_set_message(message, size, "there exits zero row in matrix %ld", (long)i);
            return LUPREP_ERR_EMPTY_ROW;
        }
        if (Ap[i] > Ap[i + 1]) {
            luprep_set_message(message, size, "rowptr[%ld] > rowptr[%ld + 1]", (long)i, (long)i);
            return LUPREP_ERR_DECREASING_ROWPTR;
        }
    }
    return LUPREP_OK;
}

int check_extents(const Workspace &w, char *message, size_t size) {
    if (w.nnz < 0) {
        luprep_set_message(message, size, "number of stored entries nnz = %ld is negative",
                           (long)w.nnz);
        return LUPREP_ERR_NEGATIVE_SIZE;
    }
    if (w.n == 0) return LUPREP_OK;  // no row pointer is read
    if (w.Ap[0] < 0) {
        luprep_set_message(message, size, "rowptr[0] = %ld is negative", (long)w.Ap[0]);
        return LUPREP_ERR_ROWPTR_RANGE;
    }
    if (w.Ap[w.n] > w.nnz) {
        luprep_set_message(message, size, "rowptr[%ld] = %ld exceeds nnz = %ld", (long)w.n,
                           (long)w.Ap[w.n], (long)w.nnz);
        return LUPREP_ERR_ROWPTR_RANGE;
    }
    if (w.Ai == nullptr || w.Ax == nullptr) {  // n >= 1 rows, each non-empty
        luprep_set_message(message, size, "column indices or values are null for nnz = %ld",
                           (long)w.nnz);
        return LUPREP_ERR_NULL_ARGUMENT;
    }
    return LUPREP_OK;
}

}  // namespace luprep::detail
