// Octave's column-stored matrices as compressed-row records (a counting sort by row), and back.
#include "oct_csr.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

namespace luprep_octave {

namespace {

// ---- Octave's columns -> the library's rows ----

// An m x n matrix seen by columns: for column j, the stored positions k in
// begin(j) .. end(j) - 1 hold row row(j, k), in increasing order, and value(k); is_element(k) says
// whether position k is an element at all (not a zero).
template <class Columns>
Csr transpose_columns(const Columns &a) {
    Csr out;
    out.num_row = a.rows();
    out.num_col = a.cols();
    const int64_t m = out.num_row, n = out.num_col;
    out.row_pointers.reset(new int64_t[m + 1]);
    int64_t *const rp = out.row_pointers.get();

    // ---- count the elements of each row (rp[i + 1]), then their starts (rp[i]) ----
    std::fill(rp, rp + m + 1, int64_t{0});
    for (int64_t j = 0; j < n; ++j)
        for (int64_t k = a.begin(j); k < a.end(j); ++k)
            if (a.is_element(k)) ++rp[a.row(j, k) + 1];
    for (int64_t i = 0; i < m; ++i) rp[i + 1] += rp[i];
    out.nnz = rp[m];
    out.col_indices.reset(new int64_t[out.nnz]);
    out.values.reset(new double[out.nnz]);

    // ---- scatter, columns in increasing order: each row's columns come out increasing ----
    // rp[i] serves as row i's cursor and ends at the start of row i + 1; shifted back below.
    int64_t *const ci = out.col_indices.get();
    double *const cv = out.values.get();
    for (int64_t j = 0; j < n; ++j)
        for (int64_t k = a.begin(j); k < a.end(j); ++k)
            if (a.is_element(k)) {
                const int64_t q = rp[a.row(j, k)]++;
                ci[q] = j;
                cv[q] = a.value(k);
            }
    for (int64_t i = m; i > 0; --i) rp[i] = rp[i - 1];
    rp[0] = 0;
    return out;
}

inline double magnitude(const Complex &z) { return std::hypot(z.real(), z.imag()); }
inline double as_value(double x) { return x; }
inline double as_value(const Complex &z) { return magnitude(z); }
inline double as_value(bool b) { return b ? 1.0 : 0.0; }
inline bool nonzero(double x) { return x != 0; }  // NaN is an element
inline bool nonzero(const Complex &z) { return z.real() != 0 || z.imag() != 0; }
inline bool nonzero(bool b) { return b; }

// A sparse matrix of Octave (SparseMatrix, SparseComplexMatrix, SparseBoolMatrix).
template <class Sparse>
struct SparseColumns {
    const Sparse &s;
    int64_t rows() const { return s.rows(); }
    int64_t cols() const { return s.cols(); }
    int64_t begin(int64_t j) const { return s.cidx(j); }
    int64_t end(int64_t j) const { return s.cidx(j + 1); }
    int64_t row(int64_t, int64_t k) const { return s.ridx(k); }
    bool is_element(int64_t k) const { return nonzero(s.data(k)); }
    double value(int64_t k) const { return as_value(s.data(k)); }
};

// A full matrix of Octave (Matrix, ComplexMatrix): position k = i + j m.
template <class Full>
struct FullColumns {
    const Full &f;
    int64_t rows() const { return f.rows(); }
    int64_t cols() const { return f.cols(); }
    int64_t begin(int64_t j) const { return j * f.rows(); }
    int64_t end(int64_t j) const { return (j + 1) * f.rows(); }
    int64_t row(int64_t j, int64_t k) const { return k - j * f.rows(); }
    bool is_element(int64_t k) const { return nonzero(f.data()[k]); }
    double value(int64_t k) const { return as_value(f.data()[k]); }
};

template <class Sparse>
Csr from_sparse(const Sparse &s) {
    return transpose_columns(SparseColumns<Sparse>{s});
}
template <class Full>
Csr from_full(const Full &f) {
    return transpose_columns(FullColumns<Full>{f});
}

}  // namespace

Csr csr_of(const octave_value &A, const char *who) {
    if (!(A.isnumeric() || A.islogical()) || A.ndims() != 2)
        error_with_id("luprep:invalidType",
                      "%s: A must be a numeric or logical matrix, not %s", who,
                      A.ndims() != 2 ? "an N-dimensional array" : A.class_name().c_str());
    if (A.issparse()) {
        if (A.iscomplex()) return from_sparse(A.sparse_complex_matrix_value());
        if (A.islogical()) return from_sparse(A.sparse_bool_matrix_value());
        return from_sparse(A.sparse_matrix_value());
    }
    if (A.iscomplex()) return from_full(A.complex_matrix_value());
    return from_full(A.matrix_value());
}

SparseMatrix sparse_of(const CSRMatrix &A) {
    const int64_t m = A.num_row, n = A.num_col;
    int64_t kept = 0;
    for (int64_t k = 0; k < A.nnz; ++k) kept += A.csr_values[k] != 0;
    SparseMatrix s(m, n, kept);
    octave_idx_type *const cp = s.xcidx();
    octave_idx_type *const ri = s.xridx();
    double *const v = s.xdata();

    // ---- count each column's elements, then their starts; scatter rows in increasing order,
    // so that each column's rows come out increasing, as Octave requires ----
    std::fill(cp, cp + n + 1, octave_idx_type{0});
    for (int64_t k = 0; k < A.nnz; ++k)
        if (A.csr_values[k] != 0) ++cp[A.col_indices[k] + 1];
    for (int64_t j = 0; j < n; ++j) cp[j + 1] += cp[j];
    for (int64_t i = 0; i < m; ++i)
        for (int64_t k = A.row_pointers[i]; k < A.row_pointers[i + 1]; ++k)
            if (A.csr_values[k] != 0) {
                const octave_idx_type q = cp[A.col_indices[k]]++;
                ri[q] = i;
                v[q] = A.csr_values[k];
            }
    for (int64_t j = n; j > 0; --j) cp[j] = cp[j - 1];
    cp[0] = 0;
    return s;
}

// An index array (0-based, -1 = none) as a column of 1-based indices (0 = none).
ColumnVector one_based(const int64_t *index, int64_t n) {
    ColumnVector v(n);
    for (int64_t i = 0; i < n; ++i) v(i) = (double)(index[i] + 1);
    return v;
}

ColumnVector column(const double *x, int64_t n) {
    ColumnVector v(n);
    std::copy(x, x + n, v.fortran_vec());
    return v;
}

}  // namespace luprep_octave
