/* Sparse matrix records shared by every module: compressed row and compressed column form.
 * Part of the solver's interface: the records' tags, aliases and field order are fixed. */
#ifndef LUPREP_MATRIX_H
#define LUPREP_MATRIX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Compressed sparse row form. Row i holds positions row_pointers[i] .. row_pointers[i+1]-1 of
 * col_indices and csr_values; entries inside a row may stand in any order, and every consumer
 * scans them in storage order. The record owns nothing: whoever fills it frees the arrays. */
typedef struct CSR_MATRIX {
    int64_t num_row;       /* number of rows */
    int64_t num_col;       /* number of columns */
    int64_t nnz;           /* number of stored entries */
    int64_t *row_pointers; /* length num_row+1; starts at 0, never decreases, ends at nnz */
    int64_t *col_indices;  /* length nnz; 0-based column of each entry, in 0 .. num_col-1 */
    double *csr_values;    /* length nnz; value of each entry */
} CSRMatrix;

/* Compressed sparse column form, the transpose layout of CSRMatrix: column j holds positions
 * col_ptr[j] .. col_ptr[j+1]-1 of row_idx and values. */
typedef struct CSC_MATRIX {
    int64_t num_row;  /* number of rows */
    int64_t num_col;  /* number of columns */
    int64_t nnz;      /* number of stored entries */
    int64_t *col_ptr; /* length num_col+1; starts at 0, never decreases, ends at nnz */
    int64_t *row_idx; /* length nnz; 0-based row of each entry, in 0 .. num_row-1 */
    double *values;   /* length nnz; value of each entry */
} CSC;

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_MATRIX_H */
