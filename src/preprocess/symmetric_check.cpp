// Symmetry check of the symmetric form: every stored a_ij has a stored mirror a_ji of the same
// magnitude. Two ways, one answer:
//  - the probe: each entry above the diagonal looks its mirror up in the row of its column (a
//    short row from end to end, a long one by bisection), in parallel over rows, and the
//    entries below the diagonal are counted. Reads only. It answers "symmetric" exactly; when
//    it does not, the matrix is asymmetric or has a long row whose columns do not increase.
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
constexpr int64_t kShortRow = 16;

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
    if (e - b <= kShortRow) {
        for (int64_t q = b; q < e; ++q) {
            if (Ai[q] == i) return q;
        }
        return -1;
    }
    const int64_t *q = std::lower_bound(Ai + b, Ai + e, i);
    return q != Ai + e && *q == i ? q - Ai : -1;
}

enum class Verdict { kSymmetric, kNotFound, kCancelled };

// Every entry above the diagonal looks up its mirror in the row of its column (rows are split
// between threads; nothing is written but per-thread counts). When all are found with equal
// magnitudes and there are as many entries below the diagonal as above, the mirror map is a
// bijection and S is symmetric. kNotFound is no verdict on its own: it names no entry, and
// bisection in a row whose columns do not increase can miss a mirror.
Verdict probe_pass(const CSRMatrix &S, RunControl &control, bool *stored_zero) {
    const int64_t n = S.num_row, *Ap = S.row_pointers, *Ai = S.col_indices;
    const double *Ax = S.csr_values;
    const int threads = control.threads_for(Ap[n] - Ap[0]);
    std::vector<int64_t> above, below;
    try {
        above.assign((size_t)threads, 0);
        below.assign((size_t)threads, 0);
    } catch (const std::bad_alloc &) {
        return Verdict::kNotFound;
    }
    std::atomic<int> outcome{(int)Verdict::kSymmetric};  // first failure seen by any thread
    const auto stop = [&](Verdict v) {
        int expected = (int)Verdict::kSymmetric;
        outcome.compare_exchange_strong(expected, (int)v);
    };

    RowChunks chunks(S);
    std::atomic<bool> zero_seen{false};
    run_parallel(threads, [&](int t) {
        int64_t up = 0, down = 0;
        bool zero = false;
        for (int64_t k = chunks.take(); k < chunks.count(); k = chunks.take()) {
            if (t == 0 && control.poll(LUPREP_PHASE_FINAL, k, chunks.count())) {
                stop(Verdict::kCancelled);
            }
            if (outcome.load(std::memory_order_relaxed) != (int)Verdict::kSymmetric) return;
            const int64_t first = chunks.first_row(k);
            const int64_t end = chunks.first_row(k + 1), last = Ap[end];
            for (int64_t i = first; i < end; ++i) {
                for (int64_t p = Ap[i]; p < Ap[i + 1]; ++p) {
                    if (p + kPrefetchDistance < last) {
                        LUPREP_PREFETCH(&Ap[Ai[p + kPrefetchDistance]]);
                    }
                    if (p + kPrefetchDistance / 2 < last) {
                        const int64_t start = Ap[Ai[p + kPrefetchDistance / 2]];
                        LUPREP_PREFETCH(&Ai[start]);
                        LUPREP_PREFETCH(&Ax[start]);
                    }
                    const int64_t j = Ai[p];
                    zero = zero || Ax[p] == 0;
                    if (j <= i) {
                        down += j < i;
                        continue;
                    }
                    ++up;
                    const int64_t q = find_mirror(S, j, i);
                    if (q < 0 || std::fabs(Ax[q]) != std::fabs(Ax[p])) {
                        return stop(Verdict::kNotFound);
                    }
                }
            }
        }
        above[(size_t)t] = up;
        below[(size_t)t] = down;
        if (zero) zero_seen = true;
    });
    *stored_zero = zero_seen;

    const auto v = (Verdict)outcome.load();
    if (v != Verdict::kSymmetric) return v;
    int64_t up = 0, down = 0;
    for (int t = 0; t < threads; ++t) {
        up += above[(size_t)t];
        down += below[(size_t)t];
    }
    return up == down ? Verdict::kSymmetric : Verdict::kNotFound;
}

// The transpose pass: finds the first offending entry in storage order, if any.
int transpose_pass(const CSRMatrix &S, RunControl &control, SymmetryDefect *defect,
                   bool *stored_zero) {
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

int check_symmetry(const CSRMatrix &S, RunControl &control, SymmetryDefect *defect,
                   bool *stored_zero) {
    *stored_zero = false;
    if (S.num_row == 0) return LUPREP_OK;
    const Verdict v = probe_pass(S, control, stored_zero);
    if (v == Verdict::kSymmetric) return LUPREP_OK;
    if (v == Verdict::kCancelled) return LUPREP_ERR_CANCELLED;
    *stored_zero = false;
    return transpose_pass(S, control, defect, stored_zero);
}

}  // namespace luprep::detail
