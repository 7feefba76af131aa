// Octave's column-stored matrices as the library's compressed-row records, and back.
#ifndef LUPREP_OCTAVE_CSR_H
#define LUPREP_OCTAVE_CSR_H

#include <cstdint>
#include <memory>

#include <octave/oct.h>

#include <luprep/luprep.h>

namespace luprep_octave {

// A compressed-row matrix owned by the wrapper (arrays of num_row + 1 and nnz elements).
struct Csr {
    int64_t num_row = 0;
    int64_t num_col = 0;
    int64_t nnz = 0;
    std::unique_ptr<int64_t[]> row_pointers;
    std::unique_ptr<int64_t[]> col_indices;
    std::unique_ptr<double[]> values;

    // The record over these arrays (valid while this object lives).
    CSRMatrix view() const {
        return CSRMatrix{num_row,           num_col,           nnz,
                         row_pointers.get(), col_indices.get(), values.get()};
    }
};

// The nonzero elements of A (sparse or full; double, single, integer or logical; complex
// elements by their magnitude hypot(re, im), the reader's rule) in compressed-row form: rows in
// increasing order, each row's columns increasing, which is the order static pivoting's ties
// follow. An explicitly stored zero of a sparse A is no element (nnz(A) counts none), NaN is.
// Raises an Octave error "luprep:invalidType" (naming `who`) when A is not a numeric or logical
// matrix.
Csr csr_of(const octave_value &A, const char *who);

// The Octave sparse matrix of a compressed-row record, its stored zeros dropped. Columns may
// stand in any order within a row, but none twice (the reader sums repeats).
SparseMatrix sparse_of(const CSRMatrix &A);

// An index array of the library (0-based, -1 = none) as a column of 1-based indices (0 = none).
ColumnVector one_based(const int64_t *index, int64_t n);

// n doubles as a column.
ColumnVector column(const double *x, int64_t n);

}  // namespace luprep_octave

#endif  // LUPREP_OCTAVE_CSR_H
