// --save PREFIX: the outputs of static pivoting as text files, one value per line, that
// numpy.loadtxt (or any strtod) reads back exactly: indices as integers, factors in the shortest
// form that reads back to the same double ("inf" for an infinite factor). And B = P R A C for
// --save-matrix.
#include <charconv>

#include "tool.h"

namespace luprep_tool {
namespace {

// Writes the lines made by put(k, buffer) -> end for k = 0 .. count-1.
template <typename Put>
bool write_lines(std::FILE *f, int64_t count, Put put) {
    char line[64];
    for (int64_t k = 0; k < count; ++k) {
        char *end = put(k, line);
        *end++ = '\n';
        if (std::fwrite(line, 1, (size_t)(end - line), f) != (size_t)(end - line)) return false;
    }
    return true;
}

char *put_index(int64_t value, char *at) {
    return std::to_chars(at, at + 32, (long long)value).ptr;
}

}  // namespace

StreamWriter index_file(const int64_t *values, int64_t n, bool one_based) {
    return [=](std::FILE *f) {
        return write_lines(f, n, [&](int64_t k, char *at) {
            return put_index(values[k] >= 0 && one_based ? values[k] + 1
                             : one_based                 ? 0
                                                         : values[k],
                             at);
        });
    };
}

StreamWriter value_file(const double *values, int64_t n) {
    return [=](std::FILE *f) {
        return write_lines(
            f, n, [&](int64_t k, char *at) { return std::to_chars(at, at + 32, values[k]).ptr; });
    };
}

// One pivot per line, in the library's layout: "i j" for each 2 x 2 pivot, then "i" for each
// 1 x 1 pivot.
StreamWriter pivot_file(const SymmetricOutputs &s, bool one_based) {
    return [&s, one_based](std::FILE *f) {
        const int64_t base = one_based ? 1 : 0;
        const int64_t *pivots = s.pivots.data();
        return write_lines(f, s.num_2x2,
                           [&](int64_t k, char *at) {
                               at = put_index(pivots[2 * k] + base, at);
                               *at++ = ' ';
                               return put_index(pivots[2 * k + 1] + base, at);
                           }) &&
               write_lines(f, s.num_1x1, [&](int64_t k, char *at) {
                   return put_index(pivots[2 * s.num_2x2 + k] + base, at);
               });
    };
}

CSRMatrix ScaledMatrix::view() const {
    CSRMatrix B{};
    B.num_row = B.num_col = (int64_t)row_pointers.size() - 1;
    B.nnz = (int64_t)values.size();
    B.row_pointers = const_cast<int64_t *>(row_pointers.data());
    B.col_indices = const_cast<int64_t *>(col_indices.data());
    B.csr_values = const_cast<double *>(values.data());
    return B;
}

ScaledMatrix scaled_matrix(const CSRMatrix &A, const luprep_pivot_result &p) {
    const int64_t n = A.num_row;
    ScaledMatrix B;
    B.row_pointers.resize((size_t)n + 1);
    B.col_indices.resize((size_t)A.nnz);
    B.values.resize((size_t)A.nnz);
    int64_t at = 0;
    for (int64_t k = 0; k < n; ++k) {  // row k of B is row iperm[k] of R A C
        B.row_pointers[(size_t)k] = at;
        const int64_t r = p.iperm[k];
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q, ++at) {
            const int64_t j = A.col_indices[q];
            B.col_indices[(size_t)at] = j;
            B.values[(size_t)at] = p.row_scale[r] * A.csr_values[q] * p.col_scale[j];
        }
    }
    B.row_pointers[(size_t)n] = at;
    return B;
}

ScaledMatrix row_column_scaled_matrix(const CSRMatrix &A, const double *row_scale,
                                      const double *col_scale) {
    ScaledMatrix B;
    B.row_pointers.assign(A.row_pointers, A.row_pointers + A.num_row + 1);
    B.col_indices.assign(A.col_indices, A.col_indices + A.nnz);
    B.values.resize((size_t)A.nnz);
    for (int64_t r = 0; r < A.num_row; ++r)
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q)
            B.values[(size_t)q] = row_scale[r] * A.csr_values[q] * col_scale[A.col_indices[q]];
    return B;
}

ScaledMatrix symmetric_scaled_matrix(const CSRMatrix &A, const std::vector<double> &scale) {
    return row_column_scaled_matrix(A, scale.data(), scale.data());
}

}  // namespace luprep_tool
