// The column minima of static pivoting: the choice of a way per call and the ways' passes that
// are not inlined into the cost transform (see column_minima.h).
#include "preprocess/column_minima.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <luprep/pivoting.h>

#include "preprocess/phase_parallel.h"

namespace luprep::detail {

namespace {

std::atomic<int> forced_way{-1};  // a MinimaWay forced by a test, or -1

}  // namespace

int column_minima_threads(const Workspace &w) {
    return w.control ? w.control->threads_for((w.Ap[w.n] - w.Ap[0]) / 4) : 1;
}

namespace {

// Rows of more than this many entries make the minima threaded words rather than shared
// records: in such patterns (the circuit family's dense rows and columns, held by every row) the
// records of the dense columns pass from thread to thread with nearly every row, and the two
// plain passes of threaded words were faster.
constexpr int64_t kLongestSharedRow = (int64_t)1 << 14;

// The most entries a row holds, over parts of the rows on the call's threads.
int64_t longest_row(const Workspace &w) {
    constexpr int kMaxParts = 256;
    int64_t longest[kMaxParts];
    const int threads = std::min(w.control ? w.control->threads_for(w.n) : 1, kMaxParts);
    for_parts(threads, w.n, [&](int64_t begin, int64_t end, int t) {
        int64_t most = 0;
        for (int64_t i = begin; i < end; ++i) most = std::max(most, w.Ap[i + 1] - w.Ap[i]);
        longest[t] = most;
    });
    return *std::max_element(longest, longest + threads);
}

}  // namespace

// On several threads the minima are found in shared records inside the transform unless rows are
// long. The transform keeps the minima in records when it runs on one thread on more columns than
// MinimaWords::kRecordColumns (with one thread for the transform, the minima's four times
// smaller share of the entries gets one thread too), and when the first assignment's loops over
// the columns run on one thread as well: only that one reads the records. (Rows without entries
// can leave fewer entries than columns.)
MinimaWay choose_minima_way(const Workspace &w) {
    if (!packed_search_fits(w.n, w.nnz)) return MinimaWay::wide;  // the words need 32 bits
    const int forced = forced_way.load(std::memory_order_relaxed);
    if (forced >= 0) return (MinimaWay)forced;
    if (w.n < 1) return MinimaWay::in_transform;  // no phase runs
    if (column_minima_threads(w) > 1) {
        return longest_row(w) <= kLongestSharedRow ? MinimaWay::in_transform_shared
                                                    : MinimaWay::threaded_words;
    }
    const int64_t entries = w.Ap[w.n] - w.Ap[0];
    const int one_pass_threads =
        w.control ? w.control->threads_for(std::max(entries, w.n)) : 1;
    if (w.n > MinimaWords::kRecordColumns && one_pass_threads == 1) {
        return MinimaWay::in_transform_records;
    }
    return MinimaWay::in_transform;
}

void force_minima_way(int way) {
    const bool known = way >= (int)MinimaWay::wide && way <= (int)MinimaWay::in_transform_shared;
    forced_way.store(known ? way : -1, std::memory_order_relaxed);
}

// ---- inside the cost transform ----

MinimaWords transform_thread_minima(const Workspace &w, int t) {
    return t == 0 ? MinimaWords(w) : MinimaWords(w, transform_minima_arrays(w, t));
}

// Each thread saw its rows in increasing order, so each holds, per column, its least cost and
// the greatest position attaining it; the pass in row order keeps the least cost overall and, of
// the entries attaining it, the greatest position, which the word orders by. So col_scale_value
// and queue end as that pass leaves them, each minimum the bits of its winner's cost.
void merge_transform_minima(const Workspace &w, MinimaWords *const *minima, int count,
                            bool restore) {
    const int threads = w.control ? w.control->threads_for(w.n) : 1;
    for_parts(threads, w.n, [&](int64_t begin, int64_t end, int) {
        double *const u = minima[0]->u;
        uint64_t *const word = minima[0]->word;
        for (int64_t c = begin; c < end; ++c) {
            double least = u[c];
            uint64_t winner = word[c];
            for (int t = 1; t < count; ++t) {
                const double v = minima[t]->u[c];
                if (MinimaWords::beats(v, minima[t]->word[c], least, winner)) {
                    least = v;
                    winner = minima[t]->word[c];
                }
            }
            u[c] = least;
            word[c] = winner;
        }
        if (restore) {
            std::memset(w.row_perm + begin, 0xFF, (size_t)(end - begin) * sizeof(int64_t));
        }
    });
}

// ---- in the initial matching ----

bool wide_column_minima(Workspace &w, int threads) {
    parallel_fill(threads, w.col_perm, w.n, kNone);
    const int64_t *Ap = w.Ap, *Ai = w.Ai;
    const double *cost = w.fabs_value;
    double *u = w.col_scale_value;
    for (int64_t i = 0; i < w.n; ++i) {
        for (int64_t j = Ap[i]; j < Ap[i + 1]; ++j) {
            const int64_t col = Ai[j];
            if (cost[j] <= u[col]) {
                u[col] = cost[j];
                w.col_perm[col] = i;
                w.save_tmp[col] = j;
            }
        }
        if (w.control && w.control->poll(LUPREP_PHASE_INITIAL_MATCHING, 0, w.n)) return true;
    }
    return false;
}

namespace {

// First every column's least cost, by atomic lowering over the rows [begin, end). Where the
// minima do not stay in a core's cache, the minimum of the column MinimaWords::kAhead entries on
// is fetched meanwhile, so that many misses overlap.
void lower_minima(const MinimaWords &m, int64_t begin, int64_t end) {
    constexpr int64_t kAhead = MinimaWords::kAhead;
    const int64_t *const Ai = m.Ai;
    const double *const cost = m.cost;
    double *const u = m.u;
    const int64_t last = m.Ap[end];
    int64_t j = m.Ap[begin];
    if (m.fetch_ahead) {
        for (; j + kAhead < last; ++j) {
            __builtin_prefetch(&u[Ai[j + kAhead]], 1);
            atomic_lower(&u[Ai[j]], cost[j]);
        }
    }
    for (; j < last; ++j) atomic_lower(&u[Ai[j]], cost[j]);
}

// Then the greatest word attaining it, by atomic raising from 0 (the word orders by position
// first). Backwards through the part: a column's first candidate in a part is that part's
// greatest, so the others only read the word (a column that many rows hold, at equal costs,
// would otherwise take one atomic write per entry).
void raise_words(const MinimaWords &m, int64_t begin, int64_t end) {
    constexpr int64_t kAhead = MinimaWords::kAhead;
    const int64_t *const Ap = m.Ap, *const Ai = m.Ai;
    const double *const cost = m.cost;
    const double *const u = m.u;
    const int64_t first = Ap[begin];
    for (int64_t i = end - 1; i >= begin; --i) {
        for (int64_t j = Ap[i + 1] - 1; j >= Ap[i]; --j) {
            if (m.fetch_ahead && j - kAhead >= first) __builtin_prefetch(&u[Ai[j - kAhead]], 0);
            const int64_t col = Ai[j];
            if (cost[j] == u[col]) atomic_raise(&m.word[col], MinimaWords::of(j, i));
        }
    }
}

}  // namespace

// The words are cleared over parts of the columns, the entries taken over parts of the rows
// balanced by entries; every step finishes on all parts before the next starts.
void threaded_minima_step(const MinimaWords &m, int threads, int k, int t) {
    if (k == 0) {
        std::fill(m.word + part_begin(m.n, threads, t), m.word + part_begin(m.n, threads, t + 1),
                  uint64_t{0});
        return;
    }
    const int64_t begin = row_part_begin(m.Ap, m.n, threads, t);
    const int64_t end = row_part_begin(m.Ap, m.n, threads, t + 1);
    if (k == 1) {
        lower_minima(m, begin, end);
    } else {
        raise_words(m, begin, end);
    }
}

}  // namespace luprep::detail
