// The pattern of A by columns: for each column the positions of its entries in increasing order
// (rows in increasing order, storage order within a row), and the copy of |A| in that order that
// the 1-norm's column sums read.
//
// One thread sorts by counting. Several count with atomic increments, fill the slots of each
// column (position and row) in whatever order the threads arrive, then sort each column's
// positions and its rows: the arrays are the same bits as one thread's, since a column's
// positions, once sorted, are one fixed list, and so are its rows.
#include <algorithm>
#include <cmath>

#include "preprocess/phase_parallel.h"
#include "preprocess/scaling_internal.h"

namespace luprep::detail {
namespace {

// col_ptr[j + 1] = entries of column j, then the running sum: col_ptr[j] = first slot of j.
void count_columns(const ScalingMatrix &A, int threads, std::vector<int64_t> &col_ptr) {
    col_ptr.assign((size_t)A.n + 1, 0);
    int64_t *count = col_ptr.data() + 1;
    if (threads <= 1) {
        for (int64_t p = 0; p < A.nnz; ++p) ++count[A.Ai[p]];
    } else {
        for_parts(threads, A.nnz, [&](int64_t begin, int64_t end, int) {
            for (int64_t p = begin; p < end; ++p) {
                __atomic_fetch_add(&count[A.Ai[p]], 1, __ATOMIC_RELAXED);
            }
        });
    }
    for (int64_t j = 0; j < A.n; ++j) col_ptr[(size_t)j + 1] += col_ptr[(size_t)j];
}

}  // namespace

void column_positions(const ScalingMatrix &A, int threads, std::vector<int64_t> &col_ptr,
                      std::vector<int64_t> &position, std::vector<int64_t> &row_of) {
    count_columns(A, threads, col_ptr);
    position.resize((size_t)A.nnz);
    row_of.resize((size_t)A.nnz);
    std::vector<int64_t> cursor(col_ptr.begin(), col_ptr.end() - 1);  // next free slot per column
    if (threads <= 1) {
        for (int64_t i = 0; i < A.m; ++i) {
            for (int64_t p = A.Ap[i]; p < A.Ap[i + 1]; ++p) {
                const int64_t k = cursor[(size_t)A.Ai[p]]++;
                position[(size_t)k] = p;
                row_of[(size_t)k] = i;
            }
        }
        return;
    }
    for_row_parts(threads, A.Ap, A.m, [&](int64_t row_begin, int64_t row_end, int) {
        for (int64_t i = row_begin; i < row_end; ++i) {
            for (int64_t p = A.Ap[i]; p < A.Ap[i + 1]; ++p) {
                const int64_t k =
                    __atomic_fetch_add(&cursor[(size_t)A.Ai[p]], 1, __ATOMIC_RELAXED);
                position[(size_t)k] = p;
                row_of[(size_t)k] = i;
            }
        }
    });
    // Each column's positions in increasing order, and its rows: sorted on their own, they are
    // the rows of the sorted positions, since a later position never lies in an earlier row.
    const int64_t *cp = col_ptr.data();
    for_row_parts(threads, cp, A.n, [&](int64_t begin, int64_t end, int) {
        for (int64_t j = begin; j < end; ++j) {
            const auto first = position.begin() + cp[j], last = position.begin() + cp[j + 1];
            if (std::is_sorted(first, last)) continue;  // one thread filled the column
            std::sort(first, last);
            std::sort(row_of.begin() + cp[j], row_of.begin() + cp[j + 1]);
        }
    });
}

void build_column_copy(const ScalingMatrix &A, int threads, ColumnCopy *copy) {
    std::vector<int64_t> position, row_of;
    column_positions(A, threads, copy->col_ptr, position, row_of);
    copy->magnitude.resize((size_t)A.nnz);
    const bool narrow = (uint64_t)A.m <= UINT32_MAX;
    if (narrow) {
        copy->rows32.resize((size_t)A.nnz);
    } else {
        copy->rows64 = std::move(row_of);  // not read below
    }
    for_parts(threads, A.nnz, [&](int64_t begin, int64_t end, int) {
        for (int64_t k = begin; k < end; ++k) {
            copy->magnitude[(size_t)k] = std::fabs(A.Ax[position[(size_t)k]]);
            if (narrow) copy->rows32[(size_t)k] = (uint32_t)row_of[(size_t)k];
        }
    });
}

}  // namespace luprep::detail
