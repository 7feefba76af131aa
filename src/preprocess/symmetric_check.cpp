// Symmetry check of the symmetric form: every stored a_ij has a stored mirror a_ji of the same
// magnitude. Two ways, one answer:
//  - the probe: each entry above the diagonal looks its mirror up in the row of its column (a
//    short row from end to end, a long one by bisection), in parallel over rows, and the
//    entries below the diagonal are counted. Reads only, and safely on any record, so that it
//    can run while static pivoting still checks the input. It answers "symmetric" exactly;
//    when it does not, the matrix is asymmetric or has a long row whose columns do not
//    increase.
//  - then the transpose by counting sort (column, row and value of every entry), against which
//    each row is checked in storage order: it decides those cases and names the first
//    offending entry.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <luprep/pivoting.h>

#include "base/parallel.h"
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

// Rows up to this length are searched from end to end for a mirror; longer ones by bisection,
// which finds every mirror when the row's columns increase. In a longer row whose columns do
// not increase, a mirror can be missed: the check then goes the transpose way, which is exact.
constexpr int64_t kLongestScannedRow = 16;

// How many entries ahead the probe asks the memory for the row pointers of an entry's column
// (and half as far ahead, for that row's first entries): a random pattern makes every mirror a
// cache miss, and a few in flight at once hide most of their latency.
constexpr int64_t kPrefetchDistance = 16;

#if defined(__GNUC__) || defined(__clang__)
#define LUPREP_PREFETCH(address) __builtin_prefetch(address)
#else
#define LUPREP_PREFETCH(address) ((void)0)
#endif

// Where a_ji sits in row j, or -1 when the search does not find it.
inline int64_t find_mirror(const CSRMatrix &S, int64_t j, int64_t i) {
    const int64_t b = S.row_pointers[j], e = S.row_pointers[j + 1];
    const int64_t *Ai = S.col_indices;
    if (e - b <= kLongestScannedRow) {
        for (int64_t q = b; q < e; ++q) {
            if (Ai[q] == i) return q;
        }
        return -1;
    }
    const int64_t *q = std::lower_bound(Ai + b, Ai + e, i);
    return q != Ai + e && *q == i ? q - Ai : -1;
}

// Whether the probe may read S: the record's arrays are there and its row pointers stay inside
// them. The probe runs while static pivoting is still checking the same record, so it relies on
// nothing else (column indices are checked as they are read).
bool readable(const CSRMatrix &S) {
    const int64_t n = S.num_row, *Ap = S.row_pointers;
    if (n < 0 || S.nnz < 0 || Ap == nullptr) return false;
    if (n > 0 && (S.col_indices == nullptr || S.csr_values == nullptr)) return false;
    if (Ap[0] < 0 || Ap[n] > S.nnz) return false;
    for (int64_t i = 0; i < n; ++i) {
        if (Ap[i] > Ap[i + 1]) return false;
    }
    return true;
}

}  // namespace

ProbeOutcome probe_symmetry(const CSRMatrix &S, int threads, RunControl &control) {
    ProbeOutcome result;
    if (!readable(S)) return result;
    const int64_t n = S.num_row, *Ap = S.row_pointers, *Ai = S.col_indices;
    const double *Ax = S.csr_values;
    std::vector<int64_t> above, below;
    try {
        above.assign((size_t)threads, 0);
        below.assign((size_t)threads, 0);
    } catch (const std::bad_alloc &) {
        return result;
    }
    std::atomic<bool> failed{false}, zero_seen{false};
    RowChunks chunks(S);
    run_parallel(threads, [&](int t) {
        int64_t up = 0, down = 0;
        bool zero = false;
        for (int64_t k = chunks.take(); k < chunks.count(); k = chunks.take()) {
            if (t == 0 && control.checkpoint(LUPREP_PHASE_FINAL, 0, -1)) failed = true;  // stop
            if (failed.load(std::memory_order_relaxed)) return;
            const int64_t first = chunks.first_row(k);
            const int64_t end = chunks.first_row(k + 1), last = Ap[end];
            for (int64_t i = first; i < end; ++i) {
                for (int64_t p = Ap[i]; p < Ap[i + 1]; ++p) {
                    const int64_t j = Ai[p];
                    if (j < 0 || j >= n) {
                        failed = true;  // static pivoting reports it
                        return;
                    }
                    if (p + kPrefetchDistance < last) {
                        const int64_t ahead = Ai[p + kPrefetchDistance];
                        if (ahead >= 0 && ahead < n) LUPREP_PREFETCH(&Ap[ahead]);
                    }
                    if (p + kPrefetchDistance / 2 < last) {
                        const int64_t ahead = Ai[p + kPrefetchDistance / 2];
                        if (ahead >= 0 && ahead < n) {
                            LUPREP_PREFETCH(&Ai[Ap[ahead]]);
                            LUPREP_PREFETCH(&Ax[Ap[ahead]]);
                        }
                    }
                    zero = zero || Ax[p] == 0;
                    if (j <= i) {
                        down += j < i;
                        continue;
                    }
                    ++up;
                    const int64_t q = find_mirror(S, j, i);
                    if (q < 0 || std::fabs(Ax[q]) != std::fabs(Ax[p])) {
                        failed = true;
                        return;
                    }
                }
            }
        }
        above[(size_t)t] = up;
        below[(size_t)t] = down;
        if (zero) zero_seen = true;
    });
    if (failed) return result;
    int64_t up = 0, down = 0;
    for (int t = 0; t < threads; ++t) {
        up += above[(size_t)t];
        down += below[(size_t)t];
    }
    result.symmetric = up == down;
    result.stored_zero = zero_seen;
    return result;
}

namespace {

// The transpose pass: finds the first offending entry in storage order, if any.
int transpose_pass(const CSRMatrix &S, RunControl &control, SymmetryDefect *defect,
                   bool *stored_zero) {
    const int64_t n = S.num_row, *Ap = S.row_pointers, *Ai = S.col_indices;
    const double *Ax = S.csr_values;
    const int64_t first = Ap[0], count = Ap[n] - Ap[0];
    Buffer<int64_t> col_start(n + 1), slot(n), rows(count);
    Buffer<double> values(count);
    const struct {
        bool missing;
        const char *name;
        int64_t count;
    } buffers[] = {{!col_start.data, "column starts of the transpose", n + 1},
                   {!slot.data, "slots of the transpose", n},
                   {!rows.data, "rows of the transpose", count},
                   {!values.data, "values of the transpose", count}};
    for (const auto &b : buffers) {
        if (!b.missing) continue;
        defect->failed_array = b.name;
        defect->failed_bytes = (b.count > 0 ? b.count : 1) * 8;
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
            if (Ax[p] == 0) *stored_zero = true;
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

int name_first_asymmetry(const CSRMatrix &S, RunControl &control, SymmetryDefect *defect,
                         bool *stored_zero) {
    *stored_zero = false;
    if (S.num_row == 0) return LUPREP_OK;
    return transpose_pass(S, control, defect, stored_zero);
}

}  // namespace luprep::detail
