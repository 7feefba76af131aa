// The column minima of static pivoting (internal): u(c) = least cost in column c, and the entry
// that attains it, the last in row order (a cost equal to the minimum so far takes over). Every
// way of finding them lives here; the driver picks one per call (choose_minima_way) before the
// arrays are allocated, and the cost transform and the initial matching run the one picked:
//
// - MinimaWay::wide (n or nnz of 2^31 or more): one pass in row order after the transform,
//   the row in col_perm and the position in save_tmp (wide_column_minima).
// - MinimaWay::threaded_words: on several threads in the initial matching, on packed
//   (position, row) words in queue: an atomic lowering of each column's least cost, then an
//   atomic raising of the greatest word attaining it (threaded_minima_step).
// - MinimaWay::in_transform: the cost transform lowers the minima with each row's costs while
//   the row is in cache (MinimaWords::lower_row), each of its threads (at most
//   kTransformMinimaThreads) in arrays of its own, merged afterwards (merge_transform_minima).
// - MinimaWay::in_transform_records: the same on one thread on more columns than the last-level
//   cache keeps for them: each column's minimum and word side by side in one record in queue, so
//   that lowering a minimum misses one cache line rather than two; the first assignment then
//   moves the minima into col_scale_value.
// - MinimaWay::in_transform_shared: the cost transform on all its threads lowers one record per
//   column that every thread shares, each record guarded by a lock bit in its word
//   (MinimaWords::lower_shared): one pass over the entries, while each row is in cache.
//
// Every way leaves the same bits: the winner of a column is the entry of greatest position among
// those of least cost, which does not depend on the order entries are seen in.
#ifndef LUPREP_PREPROCESS_COLUMN_MINIMA_H
#define LUPREP_PREPROCESS_COLUMN_MINIMA_H

#include <cstdint>
#include <thread>

#include "base/debug_assert.h"
#include "base/platform.h"
#include "preprocess/memory_plan.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/workspace.h"

namespace luprep::detail {

// The way this call finds its column minima, from n, nnz, the entries and the thread counts (or
// the way a test forced); the row pointers are read only for n >= 1. Deterministic.
MinimaWay choose_minima_way(const Workspace &w);

// Tests: make every later call whose n and nnz are below 2^31 use the MinimaWay `way` (as an
// int), or -1 to choose from the input again. Process-wide; every way is valid at any thread
// count, and meant for tests that compare the ways bit for bit.
void force_minima_way(int way);

// Threads the threaded minima take: two passes over the entries and atomic updates where one
// thread takes one plain pass, and a column that many rows hold makes the threads contend for
// its line, so a thread needs four times the entries it needs elsewhere to pay for itself.
int column_minima_threads(const Workspace &w);

// Threads of the cost transform that lower minima of their own (MinimaWay::in_transform): the
// first in col_scale_value and queue, each other one in two working arrays that no phase has
// written yet (transform_thread_minima).
constexpr int kTransformMinimaThreads = 4;

// A column's minimum and word side by side (16 bytes, four to a cache line).
struct MinimumRecord {
    double u;
    uint64_t word;
};

// The word of a column is (position + 1) << 32 | row. A column keeps kInfinity exactly when it
// has no entries (every cost is below it), so the words of such columns are never read.
struct MinimaWords {
    static constexpr int64_t kCachedColumns = (int64_t)1 << 16;  // 1 MiB of minima and words
    // Above this many columns (4 MiB) the cost transform on one thread keeps the minima in
    // records: one cache line an entry instead of two paid for itself from 3 * 10^5 columns on
    // (a tenth faster at 6 * 10^5 and 10^6), while at 10^5, where the minima stay in the
    // last-level cache, the records only cost the pass that moves the minima (2-5 %).
    static constexpr int64_t kRecordColumns = (int64_t)1 << 18;
    // Entries ahead whose column's minimum is fetched meanwhile, when fetch_ahead.
    static constexpr int64_t kAhead = 32;
    const int64_t *Ap, *Ai;
    const double *cost;  // fabs_value
    double *u;           // col_scale_value: the column minima
    uint64_t *word;      // queue: the (position, row) word of each column's cheapest entry
    // With minima_in_records(w), the minima and words are here instead (in queue, which then
    // holds 2 n words), and u and word are null.
    MinimumRecord *records;
    int64_t n;
    // Whether the minima and words of the columns (16 bytes a column) are too many to stay in
    // a core's cache, so that fetching them ahead pays; for fewer columns it only adds work.
    bool fetch_ahead;
    // Whether threads lower the records at the same time (MinimaWay::in_transform_shared).
    bool shared;

    explicit MinimaWords(const Workspace &w)
        : MinimaWords(w, transform_minima_arrays(w, 0)) {
        if (minima_in_records(w)) {
            records = minimum_records(w);
            u = nullptr;
            word = nullptr;
            shared = w.minima_way == MinimaWay::in_transform_shared;
        }
    }
    MinimaWords(const Workspace &w, MinimaArrays arrays)
        : MinimaWords(w, arrays.minima, arrays.words) {}
    // The same on other arrays of n minima and n words (the cost transform's threads).
    MinimaWords(const Workspace &w, double *minima, uint64_t *words)
        : Ap(w.Ap),
          Ai(w.Ai),
          cost(w.fabs_value),
          u(minima),
          word(words),
          records(nullptr),
          n(w.n),
          fetch_ahead(w.n > kCachedColumns),
          shared(false) {
        LUPREP_ASSERT(w.minima_way != MinimaWay::wide);
    }
    static uint64_t of(int64_t position, int64_t row) {
        return (uint64_t)(position + 1) << 32 | (uint64_t)row;
    }
    static int64_t position(uint64_t word) { return (int64_t)(word >> 32) - 1; }
    static int64_t row(uint64_t word) { return (int64_t)(word & 0xFFFFFFFFu); }
    // The lock of a shared record: the top bit of its word, which no word sets (a position + 1
    // below 2^31 takes the 31 bits above the row's 32).
    static constexpr uint64_t kLocked = uint64_t{1} << 63;

    // The entries of row i against the minima so far, in order: a cost equal to the minimum
    // takes over, so once every row has had its turn, in row order, each column holds the last
    // entry attaining its minimum. With kChecked, entries whose column is out of range are
    // passed over: the call reports them, and nothing computed here is then used.
    template <bool kChecked>
    void lower_row(int64_t i) const {
        if (shared) {
            lower_shared<kChecked>(i);
        } else if (records != nullptr) {
            lower_entries<kChecked, true, true>(i);
        } else if (fetch_ahead) {
            lower_entries<kChecked, true, false>(i);
        } else {
            lower_entries<kChecked, false, false>(i);
        }
    }

    // With kFetchAhead, the minimum and word of the column kAhead entries on are fetched
    // meanwhile (a column index not yet checked is fetched as column 0). kRecords: in records.
    template <bool kChecked, bool kFetchAhead, bool kRecords>
    void lower_entries(int64_t i) const {
        const auto minimum = [&](int64_t c) -> double & {
            if constexpr (kRecords) return records[c].u;
            return u[c];
        };
        const auto word_of = [&](int64_t c) -> uint64_t & {
            if constexpr (kRecords) return records[c].word;
            return word[c];
        };
        const int64_t last = Ap[n], end = Ap[i + 1];
        for (int64_t j = Ap[i]; j < end; ++j) {
            if (kFetchAhead && j + kAhead < last) {
                const int64_t ahead = Ai[j + kAhead];
                const int64_t c = (uint64_t)ahead < (uint64_t)n ? ahead : 0;
                __builtin_prefetch(&minimum(c), 1);
                if (!kRecords) __builtin_prefetch(&word_of(c), 1);
            }
            const int64_t col = Ai[j];
            if (kChecked && (uint64_t)col >= (uint64_t)n) continue;
            if (cost[j] <= minimum(col)) {
                minimum(col) = cost[j];
                word_of(col) = of(j, i);
            }
        }
    }

    // The entries of row i against records that other threads lower at the same
    // time, the record of the column kAhead entries on fetched meanwhile. An entry meets a
    // record's holder under the rule of a pass in row order: the lower cost wins, and of equal
    // costs the greater position (the greater word). That rule picks the same winner from any set
    // of entries in any order, so each record ends with what the pass in row order leaves. A
    // holder is only ever replaced by one that beats it, so an entry that does not beat the
    // holder of a consistent look at the record (its word unlocked and the same before and after
    // its minimum is read: the minimum changes only under the lock, and a word never comes back
    // once replaced) cannot win, and passes without the lock; every other entry takes the lock
    // and meets the holder there.
    template <bool kChecked>
    void lower_shared(int64_t i) const {
        const int64_t last = Ap[n], end = Ap[i + 1];
        for (int64_t j = Ap[i]; j < end; ++j) {
            if (j + kAhead < last) {
                const int64_t ahead = Ai[j + kAhead];
                __builtin_prefetch(&records[(uint64_t)ahead < (uint64_t)n ? ahead : 0], 1);
            }
            const int64_t col = Ai[j];
            if (kChecked && (uint64_t)col >= (uint64_t)n) continue;
            MinimumRecord &r = records[col];
            const double c = cost[j];
            const uint64_t mine = of(j, i);
            const uint64_t before = __atomic_load_n(&r.word, __ATOMIC_ACQUIRE);
            const double seen = load_relaxed(&r.u);
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            const uint64_t after = __atomic_load_n(&r.word, __ATOMIC_RELAXED);
            if (before == after && (before & kLocked) == 0 && !beats(c, mine, seen, before)) {
                continue;
            }
            const uint64_t held = lock(r);
            // A reader that sees the minimum stored below also sees the word locked (or later).
            __atomic_thread_fence(__ATOMIC_RELEASE);
            const bool wins = beats(c, mine, load_relaxed(&r.u), held);
            if (wins) store_relaxed(&r.u, c);
            __atomic_store_n(&r.word, wins ? mine : held, __ATOMIC_RELEASE);  // unlocks
        }
    }

    // Whether the entry of cost c and word `mine` takes a record held at minimum u by `held`.
    static bool beats(double c, uint64_t mine, double u, uint64_t held) {
        return c < u || (c == u && mine > held);
    }

    // Takes record r's lock; returns its word. A holder keeps it for a few instructions, so a
    // waiter spins, and yields its processor only once the holder seems to have lost its own.
    static uint64_t lock(MinimumRecord &r) {
        uint64_t seen = __atomic_load_n(&r.word, __ATOMIC_RELAXED);
        for (int spins = 0;; ++spins) {
            if ((seen & kLocked) == 0 &&
                __atomic_compare_exchange_n(&r.word, &seen, seen | kLocked, true,
                                            __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
                return seen;
            }
            if ((seen & kLocked) != 0) {
                if (spins < 1024) {
                    spin_pause();
                } else {
                    std::this_thread::yield();
                }
                seen = __atomic_load_n(&r.word, __ATOMIC_RELAXED);
            }
        }
    }

    // Column c's minimum and word, wherever they are kept.
    double minimum(int64_t c) const { return records != nullptr ? records[c].u : u[c]; }
    uint64_t word_of(int64_t c) const { return records != nullptr ? records[c].word : word[c]; }

    // Unpacks the row of column c's word into col_perm (kNone for a column without entries),
    // and gives the column its winner's own cost, so that u(c) has the bits a pass in row order
    // leaves (0.0 and -0.0 compare equal). The position stays in the word. Minima kept in
    // records, which hold the winner's cost already, move to col_scale_value.
    void unpack(Workspace &w, int64_t c) const {
        if (records != nullptr) {
            const MinimumRecord r = records[c];
            w.col_scale_value[c] = r.u;
            w.col_perm[c] = r.u == kInfinity ? kNone : row(r.word);
            return;
        }
        if (u[c] == kInfinity) {  // a column without entries
            w.col_perm[c] = kNone;
            return;
        }
        u[c] = cost[position(word[c])];
        w.col_perm[c] = row(word[c]);
    }
};

// ---- inside the cost transform (MinimaWay::in_transform and in_transform_records) ----

// The minima and words thread t (< kTransformMinimaThreads) of the transform lowers. Those of
// the threads after the first are free until the initial matching, but for row_perm, whose start
// value merge_transform_minima writes back, and save_tmp, which the long-row check takes after
// the merge.
MinimaWords transform_thread_minima(const Workspace &w, int t);

// The minima of `count` threads into those of the first (minima[0]): as a pass in row order
// leaves them. With `restore`, writes row_perm's start value back.
void merge_transform_minima(const Workspace &w, MinimaWords *const *minima, int count,
                            bool restore);

// ---- in the initial matching ----

// MinimaWay::wide: u(c) in col_scale_value; col_perm[c] and save_tmp[c] = row and position of
// the winning entry (col_perm[c] = kNone for an empty column). One pass in row order. Returns
// true when the progress callback cancelled the call (asked once per row).
bool wide_column_minima(Workspace &w, int threads);

// MinimaWay::threaded_words, as kThreadedMinimaSteps steps of one region (run_steps) over
// `threads` parts: step k of part t. Step 0 clears the words, step 1 lowers the least costs,
// step 2 raises the winning words; afterwards MinimaWords::unpack gives each column its row and
// the winner's own cost.
constexpr int kThreadedMinimaSteps = 3;
void threaded_minima_step(const MinimaWords &m, int threads, int k, int t);

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_COLUMN_MINIMA_H
