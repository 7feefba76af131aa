// The pattern the structure module reads: the record's checks, the copy without stored zeros,
// and the transpose.
#include <algorithm>

#include <luprep/pivoting.h>

#include "base/error.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/structure_internal.h"

namespace luprep::detail::structure {
namespace {

// The checks below test blocks of kBlock items with a branch-free reduction (which the
// compiler vectorises) and look for the first offender only in a block that holds one.
constexpr int64_t kBlock = 256;

// The first row of [begin, end) whose pointers decrease, else -1.
int64_t first_decreasing_row(const int64_t *rp, int64_t begin, int64_t end) {
    for (int64_t b = begin; b < end; b += kBlock) {
        const int64_t e = std::min(end, b + kBlock);
        bool any = false;
        for (int64_t i = b; i < e; ++i) any |= rp[i] > rp[i + 1];
        if (!any) continue;
        for (int64_t i = b; i < e; ++i) {
            if (rp[i] > rp[i + 1]) return i;
        }
    }
    return -1;
}

// The first position of [begin, end) whose column lies outside 0 .. n-1, else -1.
int64_t first_bad_column(const int64_t *ci, int64_t n, int64_t begin, int64_t end) {
    for (int64_t b = begin; b < end; b += kBlock) {
        const int64_t e = std::min(end, b + kBlock);
        bool any = false;
        for (int64_t q = b; q < e; ++q) any |= (uint64_t)ci[q] >= (uint64_t)n;
        if (!any) continue;
        for (int64_t q = b; q < e; ++q) {
            if ((uint64_t)ci[q] >= (uint64_t)n) return q;
        }
    }
    return -1;
}

// The first hit of find over [0, count) cut into parts on threads: the earliest part's.
template <typename Find>
int64_t first_in_parts(int threads, int64_t count, Find find) {
    constexpr int kMaxParts = 256;
    int64_t first[kMaxParts];
    const int used = threads < kMaxParts ? threads : kMaxParts;
    for_parts(used, count,
              [&](int64_t begin, int64_t end, int t) { first[t] = find(begin, end); });
    for (int t = 0; t < used; ++t) {
        if (first[t] >= 0) return first[t];
    }
    return -1;
}

int check_record(const CSRMatrix *A, bool ignore_zeros, int threads, luprep_error *error) {
    if (A == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, -1, -1, -1,
                         "null pointer passed for the matrix");
    }
    const int64_t m = A->num_row, n = A->num_col, nnz = A->nnz;
    if (m < 0 || n < 0 || nnz < 0) {
        return error_set(error, LUPREP_ERR_NEGATIVE_SIZE, -1, -1, -1,
                         "negative size: %ld rows, %ld columns, %ld stored entries", (long)m,
                         (long)n, (long)nnz);
    }
    if (m == 0) return LUPREP_OK;  // no row pointer is read
    const int64_t *rp = A->row_pointers;
    if (rp == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, -1, -1, -1,
                         "row pointers are null for %ld rows", (long)m);
    }
    const int64_t bad_row = first_in_parts(threads, m, [&](int64_t begin, int64_t end) {
        return first_decreasing_row(rp, begin, end);
    });
    if (bad_row >= 0) {
        return error_set(error, LUPREP_ERR_DECREASING_ROWPTR, bad_row, -1, -1,
                         "the row pointers of row %ld decrease (%ld > %ld)", (long)bad_row + 1,
                         (long)rp[bad_row], (long)rp[bad_row + 1]);
    }
    if (rp[0] < 0 || rp[m] > nnz) {
        return error_set(error, LUPREP_ERR_ROWPTR_RANGE, -1, -1, -1,
                         "the row pointers run from %ld to %ld, outside the %ld stored entries",
                         (long)rp[0], (long)rp[m], (long)nnz);
    }
    if (rp[m] == rp[0]) return LUPREP_OK;  // no entry is read
    if (A->col_indices == nullptr || (ignore_zeros && A->csr_values == nullptr)) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, -1, -1, -1,
                         "column indices or values are null for %ld stored entries", (long)nnz);
    }
    const int64_t *ci = A->col_indices;
    const int64_t bad = first_in_parts(threads, rp[m] - rp[0], [&](int64_t begin, int64_t end) {
        return first_bad_column(ci, n, rp[0] + begin, rp[0] + end);
    });
    if (bad >= 0) {
        int64_t lo = 0, hi = m - 1;  // the row holding position bad: the first i with rp[i+1] > bad
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (rp[mid + 1] <= bad) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        const int64_t row = lo;
        return error_set(error, LUPREP_ERR_COLUMN_INDEX, row, ci[bad], bad,
                         "row %ld holds column %ld, outside 1 .. %ld", (long)row + 1,
                         (long)ci[bad] + 1, (long)n);
    }
    return LUPREP_OK;
}

}  // namespace

int make_pattern(const CSRMatrix *A, bool ignore_zeros, int threads, Pattern *pattern,
                 luprep_error *error) {
    const int status = check_record(A, ignore_zeros, threads, error);
    if (status != LUPREP_OK) return status;
    Pattern &p = *pattern;
    p.m = A->num_row;
    p.n = A->num_col;
    static const int64_t kNoEntries[1] = {0};
    if (p.m == 0) {
        p.rp = kNoEntries;
        return LUPREP_OK;
    }
    p.rp = A->row_pointers;
    p.ci = A->col_indices;
    if (!ignore_zeros) return LUPREP_OK;
    // ---- keep the nonzero entries: a compact copy ----
    const double *value = A->csr_values;
    p.copy_rp.resize((size_t)p.m + 1);
    p.copy_ci.clear();
    p.copy_rp[0] = 0;
    for (int64_t i = 0; i < p.m; ++i) {
        for (int64_t q = p.rp[i]; q < p.rp[i + 1]; ++q) {
            if (value[q] != 0.0) p.copy_ci.push_back(p.ci[q]);  // NaN is an entry
        }
        p.copy_rp[(size_t)i + 1] = (int64_t)p.copy_ci.size();
    }
    p.rp = p.copy_rp.data();
    p.ci = p.copy_ci.data();
    return LUPREP_OK;
}

void transpose(const Pattern &A, Array<int64_t> &cp, Array<int64_t> &rows) {
    const int64_t m = A.m, n = A.n, base = A.rp[0];
    cp.assign((size_t)n + 1, 0);
    for (int64_t q = base; q < A.rp[m]; ++q) ++cp[(size_t)A.ci[q] + 1];
    for (int64_t j = 0; j < n; ++j) cp[(size_t)j + 1] += cp[(size_t)j];
    rows.resize((size_t)(A.rp[m] - base));
    Array<int64_t> next(cp.begin(), cp.end() - 1);  // next free slot of each column
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t q = A.rp[i]; q < A.rp[i + 1]; ++q) rows[(size_t)next[(size_t)A.ci[q]]++] = i;
    }
}

}  // namespace luprep::detail::structure
