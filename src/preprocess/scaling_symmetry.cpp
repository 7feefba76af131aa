// The symmetric form's check: every stored a_ij has exactly one stored a_ji of the same
// magnitude, and no column is stored twice in a row; the first offender in storage order.
//
// The pattern by columns (scaling_columns.cpp) lists the entries of column i by increasing row,
// so the mirror a_ji of a_ij is found by bisection in column i's list, and the first stored
// copy of (i, j) by bisection in column j's list: an entry that is not that copy is a duplicate.
// A row stored in column order is first compared with column i's list in one streaming pass;
// only a row that does not match it is searched entry by entry.
#include <algorithm>
#include <cmath>
#include <vector>

#include "preprocess/phase_parallel.h"
#include "preprocess/scaling_internal.h"

namespace luprep::detail {
namespace {

// The slot of column j's list holding row i's first entry, or -1.
int64_t find_in_column(const std::vector<int64_t> &col_ptr, const std::vector<int64_t> &row_of,
                       int64_t j, int64_t i) {
    const auto begin = row_of.begin() + col_ptr[(size_t)j];
    const auto end = row_of.begin() + col_ptr[(size_t)j + 1];
    const auto it = std::lower_bound(begin, end, i);
    return it != end && *it == i ? it - row_of.begin() : -1;
}

// True when row i, stored in increasing column order without a repeat, is column i's list
// entry for entry with equal magnitudes: then every a_ij has its one mirror a_ji of the same
// magnitude and no repeat, which the bisections would find too, at one streaming pass over
// both instead of two searches an entry. False sends the row to the searches, which name its
// first offender in storage order.
bool row_mirrors_column(const ScalingMatrix &A, const std::vector<int64_t> &col_ptr,
                        const std::vector<int64_t> &position, const std::vector<int64_t> &row_of,
                        int64_t i) {
    const int64_t begin = A.Ap[i], end = A.Ap[i + 1], q0 = col_ptr[(size_t)i];
    if (col_ptr[(size_t)i + 1] - q0 != end - begin) return false;
    for (int64_t p = begin; p < end; ++p) {
        const int64_t q = q0 + (p - begin);
        if (p > begin && A.Ai[p] <= A.Ai[p - 1]) return false;
        if (row_of[(size_t)q] != A.Ai[p]) return false;
        if (std::fabs(A.Ax[position[(size_t)q]]) != std::fabs(A.Ax[p])) return false;
    }
    return true;
}

}  // namespace

ScalingFault check_symmetric_magnitudes(const ScalingMatrix &A, int threads) {
    std::vector<int64_t> col_ptr, position, row_of;
    column_positions(A, threads, col_ptr, position, row_of);
    std::vector<ScalingFault> faults((size_t)threads);
    // Each part of the rows keeps its first offender; parts are in row order.
    for_row_parts(threads, A.Ap, A.m, [&](int64_t row_begin, int64_t row_end, int t) {
        ScalingFault &f = faults[(size_t)t];
        for (int64_t i = row_begin; i < row_end; ++i) {
            if (row_mirrors_column(A, col_ptr, position, row_of, i)) continue;
            for (int64_t p = A.Ap[i]; p < A.Ap[i + 1]; ++p) {
                const int64_t j = A.Ai[p];
                const int64_t first = find_in_column(col_ptr, row_of, j, i);
                const int64_t mirror = find_in_column(col_ptr, row_of, i, j);
                if (position[(size_t)first] != p) {
                    f.status = LUPREP_ERR_DUPLICATE_ENTRY;
                    f.mirror = A.Ax[position[(size_t)first]];
                } else if (mirror < 0) {
                    f.status = LUPREP_ERR_NOT_SYMMETRIC;
                } else if (std::fabs(A.Ax[position[(size_t)mirror]]) != std::fabs(A.Ax[p])) {
                    f.status = LUPREP_ERR_NOT_SYMMETRIC;
                    f.mirror = A.Ax[position[(size_t)mirror]];
                } else {
                    continue;
                }
                f.row = i;
                f.col = j;
                f.position = p;
                f.value = A.Ax[p];
                return;
            }
        }
    });
    for (const ScalingFault &f : faults) {
        if (f.failed()) return f;
    }
    return ScalingFault{};
}

}  // namespace luprep::detail
