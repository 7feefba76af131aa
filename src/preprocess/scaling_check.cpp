// Input checks of the scalings: row pointers, then every entry (column in range, value finite),
// with the row maxima taken in the same pass; and the columns that hold a nonzero entry.
#include <cmath>
#include <vector>

#include "preprocess/phase_parallel.h"
#include "preprocess/scaling_internal.h"

namespace luprep::detail {
namespace {

// The earlier of two faults in storage order (a part's fault, or none).
ScalingFault earliest(const std::vector<ScalingFault> &faults) {
    for (const ScalingFault &f : faults) {
        if (f.failed()) return f;
    }
    return ScalingFault{};
}

}  // namespace

ScalingFault check_scaling_rows(const ScalingMatrix &A, int threads) {
    ScalingFault fault;
    const int64_t *Ap = A.Ap;
    if (Ap[0] != 0) {
        fault.status = LUPREP_ERR_ROWPTR_RANGE;
        fault.row = 0;
        fault.value = (double)Ap[0];
        return fault;
    }
    // The first decreasing pointer of each part of the rows; the earliest part's is reported.
    std::vector<ScalingFault> faults((size_t)threads);
    for_parts(threads, A.m, [&](int64_t begin, int64_t end, int t) {
        for (int64_t i = begin; i < end; ++i) {
            if (Ap[i] > Ap[i + 1]) {
                faults[(size_t)t].status = LUPREP_ERR_DECREASING_ROWPTR;
                faults[(size_t)t].row = i;
                return;
            }
        }
    });
    fault = earliest(faults);
    if (fault.failed()) return fault;
    if (Ap[A.m] != A.nnz) {
        fault.status = LUPREP_ERR_ROWPTR_RANGE;
        fault.row = A.m - 1;
        fault.value = (double)Ap[A.m];
    }
    return fault;
}

ScalingFault check_scaling_entries(const ScalingMatrix &A, int threads, double *row_max) {
    const int64_t *Ap = A.Ap, *Ai = A.Ai;
    const double *Ax = A.Ax;
    const uint64_t n = (uint64_t)A.n;
    // Each part of the rows (balanced by entries) keeps its first bad entry and stops there;
    // the parts are in row order, so the first part with one holds the first in storage order.
    std::vector<ScalingFault> faults((size_t)threads);
    auto part = [&](int64_t row_begin, int64_t row_end, int t) {
        for (int64_t i = row_begin; i < row_end; ++i) {
            double largest = 0;
            bool bad = false;
            for (int64_t p = Ap[i]; p < Ap[i + 1]; ++p) {
                const double v = std::fabs(Ax[p]);
                // one test for both faults on the fast path: a NaN fails v <= DBL_MAX too
                bad |= (uint64_t)Ai[p] >= n || !(v <= std::numeric_limits<double>::max());
                if (v > largest) largest = v;
            }
            if (bad) {
                for (int64_t p = Ap[i]; p < Ap[i + 1]; ++p) {
                    ScalingFault &f = faults[(size_t)t];
                    if ((uint64_t)Ai[p] >= n) {
                        f.status = LUPREP_ERR_COLUMN_INDEX;
                    } else if (!std::isfinite(Ax[p])) {
                        f.status = LUPREP_ERR_NONFINITE_VALUE;
                    } else {
                        continue;
                    }
                    f.row = i;
                    f.col = Ai[p];
                    f.position = p;
                    f.value = Ax[p];
                    return;
                }
            }
            if (row_max != nullptr) row_max[i] = largest;
        }
    };
    if (threads <= 1) {
        part(0, A.m, 0);
    } else {
        for_row_parts(threads, Ap, A.m, part);
    }
    return earliest(faults);
}

void mark_live_columns(const ScalingMatrix &A, int threads, unsigned char *live) {
    parallel_fill(threads, live, A.n, (unsigned char)0);
    // Threads may mark one column at once: each stores the same 1, atomically.
    for_row_parts(threads, A.Ap, A.m, [&](int64_t row_begin, int64_t row_end, int) {
        for (int64_t p = A.Ap[row_begin]; p < A.Ap[row_end]; ++p) {
            if (A.Ax[p] != 0) __atomic_store_n(&live[A.Ai[p]], (unsigned char)1, __ATOMIC_RELAXED);
        }
    });
}

}  // namespace luprep::detail
