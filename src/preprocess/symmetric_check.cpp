// Symmetry check of the symmetric form: every stored a_ij has a stored mirror a_ji of the same
// magnitude. Two ways, one answer:
//  - rows whose columns increase (as most files and generators give them): one pass with a
//    cursor per row. Rows are visited in increasing order; the entries below the diagonal of
//    row j are then met as mirrors in increasing column order, so cursor[j] always points at
//    the next one expected, and the row is symmetric when its cursor has passed all of them by
//    the time the row itself is reached. No extra memory but the n cursors.
//  - otherwise, or to name the first offending entry once the fast pass failed: the transpose
//    by counting sort (column, row and value of every entry), against which each row is
//    checked in storage order.
#include <cmath>
#include <cstdlib>

#include <luprep/pivoting.h>

#include "preprocess/symmetric_internal.h"

namespace luprep::detail {
namespace {

// Owns a malloc'ed array of count elements (at least one, so that a null means failure).
template <typename T>
struct Buffer {
    T *data = nullptr;
    explicit Buffer(int64_t count)
        : data(static_cast<T *>(std::malloc((size_t)(count > 0 ? count : 1) * sizeof(T)))) {}
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { std::free(data); }
    T &operator[](int64_t k) { return data[k]; }
};

bool columns_increase(const CSRMatrix &S) {
    const int64_t *Ap = S.row_pointers, *Ai = S.col_indices;
    for (int64_t i = 0; i < S.num_row; ++i) {
        for (int64_t p = Ap[i] + 1; p < Ap[i + 1]; ++p) {
            if (Ai[p] <= Ai[p - 1]) return false;
        }
    }
    return true;
}

enum class Verdict { kSymmetric, kNotSymmetric, kCancelled };

// The cursor pass over rows with increasing columns; cursor holds n elements.
Verdict cursor_pass(const CSRMatrix &S, RunControl &control, int64_t *cursor) {
    const int64_t n = S.num_row, *Ap = S.row_pointers, *Ai = S.col_indices;
    const double *Ax = S.csr_values;
    for (int64_t i = 0; i < n; ++i) cursor[i] = Ap[i];
    for (int64_t i = 0; i < n; ++i) {
        if (control.poll(LUPREP_PHASE_FINAL, i, n)) return Verdict::kCancelled;
        const int64_t end = Ap[i + 1];
        int64_t p = cursor[i];
        if (p < end && Ai[p] < i) return Verdict::kNotSymmetric;  // a mirror above is missing
        for (; p < end; ++p) {
            const int64_t j = Ai[p];
            if (j == i) continue;
            const int64_t q = cursor[j];
            if (q >= Ap[j + 1] || Ai[q] != i) return Verdict::kNotSymmetric;
            if (std::fabs(Ax[q]) != std::fabs(Ax[p])) return Verdict::kNotSymmetric;
            cursor[j] = q + 1;
        }
    }
    return Verdict::kSymmetric;
}

// The transpose pass: finds the first offending entry in storage order, if any.
int transpose_pass(const CSRMatrix &S, RunControl &control, SymmetryDefect *defect) {
    const int64_t n = S.num_row, *Ap = S.row_pointers, *Ai = S.col_indices;
    const double *Ax = S.csr_values;
    const int64_t first = Ap[0], count = Ap[n] - Ap[0];
    Buffer<int64_t> col_start(n + 1), slot(n), rows(count);
    Buffer<double> values(count);
    if (!col_start.data || !slot.data || !rows.data || !values.data) {
        return LUPREP_ERR_OUT_OF_MEMORY;
    }

    // Column i of S, which is row i of the transpose, holds rows[t] and values[t] for t in
    // col_start[i] .. col_start[i+1]-1, rows increasing.
    for (int64_t c = 0; c <= n; ++c) col_start[c] = 0;
    for (int64_t p = first; p < Ap[n]; ++p) ++col_start[Ai[p] + 1];
    for (int64_t c = 0; c < n; ++c) col_start[c + 1] += col_start[c];
    for (int64_t c = 0; c < n; ++c) slot[c] = col_start[c];
    for (int64_t i = 0; i < n; ++i) {
        if (control.poll(LUPREP_PHASE_FINAL, i, 2 * n)) return LUPREP_ERR_CANCELLED;
        for (int64_t p = Ap[i]; p < Ap[i + 1]; ++p) {
            const int64_t t = slot[Ai[p]]++;
            rows[t] = i;
            values[t] = Ax[p];
        }
    }

    // Row i against column i: slot[k] = where row k sits in column i. A stale slot (from the
    // fill above or an earlier column) points outside column i or at another row.
    for (int64_t i = 0; i < n; ++i) {
        if (control.poll(LUPREP_PHASE_FINAL, n + i, 2 * n)) return LUPREP_ERR_CANCELLED;
        const int64_t begin = col_start[i], end = col_start[i + 1];
        for (int64_t t = begin; t < end; ++t) slot[rows[t]] = t;
        for (int64_t p = Ap[i]; p < Ap[i + 1]; ++p) {
            const int64_t k = Ai[p];
            const int64_t t = slot[k];
            const bool stored = t >= begin && t < end && rows[t] == k;
            if (stored && std::fabs(values[t]) == std::fabs(Ax[p])) continue;
            defect->row = i;
            defect->col = k;
            defect->position = p;
            defect->value = Ax[p];
            if (stored) defect->mirror = values[t];
            return LUPREP_ERR_NOT_SYMMETRIC;
        }
    }
    return LUPREP_OK;
}

}  // namespace

int check_symmetry(const CSRMatrix &S, RunControl &control, SymmetryDefect *defect) {
    if (S.num_row == 0) return LUPREP_OK;
    if (columns_increase(S)) {
        Buffer<int64_t> cursor(S.num_row);
        if (!cursor.data) return LUPREP_ERR_OUT_OF_MEMORY;
        const Verdict v = cursor_pass(S, control, cursor.data);
        if (v == Verdict::kSymmetric) return LUPREP_OK;
        if (v == Verdict::kCancelled) return LUPREP_ERR_CANCELLED;
    }
    return transpose_pass(S, control, defect);
}

}  // namespace luprep::detail
