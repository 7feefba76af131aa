// The column minima on 64-bit words (internal): for n and nnz below 2^31, the least cost of each
// column in col_scale_value and the row and position of the entry attaining it in one word in
// queue. Used by the initial matching and, on one thread, by the cost transform, which lowers
// the minima with each row's costs while the row is in cache. When that transform has more
// columns than the last-level cache keeps for them, each column's minimum and word sit side by
// side in one record instead (Workspace::minima_in_records), so that lowering a minimum misses
// one cache line rather than two; the first assignment then moves the minima into
// col_scale_value.
#ifndef LUPREP_PREPROCESS_COLUMN_MINIMA_H
#define LUPREP_PREPROCESS_COLUMN_MINIMA_H

#include <cstdint>

#include "base/debug_assert.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/workspace.h"

namespace luprep::detail {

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
    // With Workspace::minima_in_records, the minima and words are here instead (in queue, which
    // then holds 2 n words), and u and word are null.
    MinimumRecord *records;
    int64_t n;
    // Whether the minima and words of the columns (16 bytes a column) are too many to stay in
    // a core's cache, so that fetching them ahead pays; for fewer columns it only adds work.
    bool fetch_ahead;

    explicit MinimaWords(const Workspace &w)
        : MinimaWords(w, w.col_scale_value, reinterpret_cast<uint64_t *>(w.queue)) {
        if (w.minima_in_records) {
            records = reinterpret_cast<MinimumRecord *>(w.queue);
            u = nullptr;
            word = nullptr;
        }
    }
    // The same on other arrays of n minima and n words (the cost transform's parts).
    MinimaWords(const Workspace &w, double *minima, uint64_t *words)
        : Ap(w.Ap),
          Ai(w.Ai),
          cost(w.fabs_value),
          u(minima),
          word(words),
          records(nullptr),
          n(w.n),
          fetch_ahead(w.n > kCachedColumns) {
        LUPREP_ASSERT(packed_search_fits(w.n, w.nnz));
    }
    static uint64_t of(int64_t position, int64_t row) {
        return (uint64_t)(position + 1) << 32 | (uint64_t)row;
    }
    static int64_t position(uint64_t word) { return (int64_t)(word >> 32) - 1; }
    static int64_t row(uint64_t word) { return (int64_t)(word & 0xFFFFFFFFu); }

    // The entries of row i against the minima so far, in order: a cost equal to the minimum
    // takes over, so once every row has had its turn, in row order, each column holds the last
    // entry attaining its minimum. With kChecked, entries whose column is out of range are
    // passed over: the call reports them, and nothing computed here is then used.
    template <bool kChecked>
    void lower_row(int64_t i) const {
        if (records != nullptr) {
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

    // Column c's minimum and word, wherever they are kept.
    double minimum(int64_t c) const { return records != nullptr ? records[c].u : u[c]; }
    uint64_t word_of(int64_t c) const { return records != nullptr ? records[c].word : word[c]; }

    // Unpacks the row of column c's word into col_perm (kNone for a column without entries),
    // and gives the column its winner's own cost, so that u(c) has the bits a pass in row order
    // leaves (0.0 and -0.0 compare equal). The position stays in the word.
    void unpack(Workspace &w, int64_t c) const {
        LUPREP_ASSERT(records == nullptr);  // only the threaded passes unpack, without records
        if (u[c] == kInfinity) {  // a column without entries
            w.col_perm[c] = kNone;
            return;
        }
        u[c] = cost[position(word[c])];
        w.col_perm[c] = row(word[c]);
    }
};

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_COLUMN_MINIMA_H
