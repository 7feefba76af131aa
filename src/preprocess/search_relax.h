// How the search relaxes a finished column's matched row and what it fetches ahead: ways that
// change only the speed, never a result, chosen from the input (internal).
//
// Every way tests the row's entries in order and reaches the same entries in the same order, so
// the search's results are the same bits whichever runs. Which is faster depends on the data: by
// lanes (branch-free tests of kLanes entries, the records of the next finishes fetched ahead)
// wins where the entries' tests come out at random, as in a scattered pattern whose column
// records outgrow a core's cache; one entry at a time wins where the processor predicts the
// tests and memory order serves the fetches, as in a banded pattern, or while the records stay
// in cache.
#ifndef LUPREP_PREPROCESS_SEARCH_RELAX_H
#define LUPREP_PREPROCESS_SEARCH_RELAX_H

#include <cstdint>

#include "preprocess/search_state.h"

namespace luprep::detail {

enum class RelaxWay { one_entry = 0, by_lanes = 1 };

// Rows up to this many entries are relaxed by lanes or with the two tests that skip an entry
// combined into one branch; longer ones with a branch per test.
constexpr int64_t kLongestCombinedTestRow = 16;
// Column records up to this many bytes stay in a core's second-level cache.
constexpr int64_t kCachedRecordsBytes = (int64_t)1 << 20;
// Entries of a short row tested together, without branches.
constexpr int kLanes = 5;

// The way for the searches of one call, from n, the bytes of a column record and the pattern:
// one entry at a time while the records fit kCachedRecordsBytes, when the sampled entries
// mostly lie near the diagonal (banded), or when most sampled rows are longer than kLanes (each
// row then takes several passes of lanes, and a scattered pattern whose rows all meet a few
// dense columns, finished early in every search, predicts its tests); else by lanes.
// Deterministic: depends on the input only (unless a test forced a way).
RelaxWay choose_relax_way(const Workspace &w, int64_t record_bytes);

// Tests: make every later call use `way` (0 = one entry, 1 = by lanes), or -1 to choose from
// the input again. Process-wide; meant for tests that compare the ways bit for bit.
void force_relax_way(int way);

// Fetch ahead what the next finishes read, while this row is relaxed. The waiting columns are
// finished oldest first (unless the search stops) and new ones join at the other end, so the
// next one's row is known: by lanes, the column records of its first entries are fetched (their
// columns came with the previous finish), and the entries of the one after it. Otherwise (fewer
// columns waiting, or one entry at a time) the heap's root is the likely next one, or the next
// waiting one; its row's entries are fetched.
template <RelaxWay way, typename Index, typename ColumnIndex>
LUPREP_SEARCH_STEP void fetch_ahead(const SearchArrays<Index, ColumnIndex> &a,
                                    const SearchState<Index> &s) {
    const Index low = s.low, top = s.top;
    if (way == RelaxWay::by_lanes && top - low >= 2) {
        const MatchedRange<Index> &first = a.matched_range[a.queue[top - 1]];
        for (Index k = 0; k < kLanes; ++k) {
            const Index j = first.begin + k < first.end ? first.begin + k : first.end - 1;
            __builtin_prefetch(&a.col[a.Ai[j]]);
        }
        const Index second = a.queue[top - 2];
        __builtin_prefetch(&a.Ai[a.matched_range[second].begin]);
        __builtin_prefetch(&a.cost[a.matched_range[second].begin]);
        __builtin_prefetch(&a.matched_cost[second]);
        if (top - low >= 3) __builtin_prefetch(&a.matched_range[a.queue[top - 3]]);
    } else {
        const Index next = top > low ? a.queue[top - 1] : s.queue_length > 0 ? a.queue[0] : a.n;
        if (next < a.n) {
            __builtin_prefetch(&a.Ai[a.matched_range[next].begin]);
            __builtin_prefetch(&a.cost[a.matched_range[next].begin]);
        }
    }
}

// The entries of the row Ai[begin .. end-1] that the search must reach, in order: those in a
// column that is neither finished nor waiting (a queued column is matched, and reaching it
// changes nothing) whose reduced distance value = (row_sum_max + cost(j)) - u(c) is below the
// path in hand, s.sum_cost. For each, reach(j, c, record, slot, value) is called, which may
// shorten the path in hand and move columns in and out of the heap and the waiting part (so
// every way reads s.low, s.sum_cost and a column's slot afresh after it). `cached`: the column
// records fit a core's cache. Every way calls reach on the same entries in the same order.
template <RelaxWay way, typename Index, typename ColumnIndex, typename Reach>
LUPREP_SEARCH_STEP void relax_row(const SearchArrays<Index, ColumnIndex> &a, Index begin,
                                  Index end, double row_sum_max, bool cached,
                                  const SearchState<Index> &s, Reach &&reach) {
    const ColumnIndex *const Ai = a.Ai;
    const double *const cost = a.cost;
    ColumnState<Index> *const col = a.col;
    if (way == RelaxWay::by_lanes && end - begin <= kLongestCombinedTestRow) {
        // A short row's columns are scattered: whether one is queued, whether it is closer than
        // the path in hand, and where the row ends are each mispredicted often. So the tests of
        // kLanes entries at a time are made without a branch into a mask (lanes past the row's
        // end repeat its last entry and stay out of the mask), and only the entries the mask
        // holds are reached, in order. An entry reached first may shorten the path in hand: the
        // later ones in the mask test their value against it again. (Reaching one column queues
        // no other, and the slot of each is read afresh, as reach may move heap columns.)
        const Index last = end - 1;
        for (Index base = begin; base < end; base += kLanes) {
            double value[kLanes];
            unsigned mask = 0;
            for (int k = 0; k < kLanes; ++k) {
                const Index j = base + k < last ? base + k : last;
                const ColumnState<Index> &r = col[Ai[j]];
                value[k] = (row_sum_max + cost[j]) - r.dual;
                unsigned open = (unsigned)(r.slot < s.low) & (unsigned)(value[k] < s.sum_cost);
                asm("" : "+r"(open));  // keeps the tests free of branches
                mask |= open << k;
            }
            const Index lanes = end - base < kLanes ? end - base : kLanes;
            mask &= (1u << lanes) - 1;  // the lanes inside the row
            while (mask != 0) {
                const int k = __builtin_ctz(mask);
                mask &= mask - 1;
                if (!(value[k] < s.sum_cost)) continue;
                const Index j = base + k;
                const Index c = (Index)Ai[j];
                ColumnState<Index> &r = col[c];
                reach(j, c, r, r.slot, value[k]);
            }
        }
    } else if (end - begin <= kLongestCombinedTestRow && (s.sum_cost != kInfinity || !cached)) {
        // One entry at a time: the two tests that skip an entry make one branch. Before a path
        // is found the second test always passes; then, with the records in cache, the queued
        // test alone (below) decides sooner (it needs no cost and dual), and a mispredicted
        // branch costs less. With the records in memory the one branch is still faster.
        for (Index j = begin; j < end; ++j) {
            const Index c = (Index)Ai[j];
            ColumnState<Index> &r = col[c];
            const Index pos = r.slot;
            const double value = (row_sum_max + cost[j]) - r.dual;
            unsigned skip = (unsigned)(pos >= s.low) | (unsigned)!(value < s.sum_cost);
            asm("" : "+r"(skip));  // keeps the two tests one branch
            if (!skip) reach(j, c, r, pos, value);
        }
    } else {
        // A long row (a dense one, say) meets long runs of columns alike, which branches
        // predict: no work for the queued ones.
        for (Index j = begin; j < end; ++j) {
            const Index c = (Index)Ai[j];
            ColumnState<Index> &r = col[c];
            const Index pos = r.slot;
            if (pos >= s.low) continue;  // finished or waiting
            const double value = (row_sum_max + cost[j]) - r.dual;
            if (value < s.sum_cost) reach(j, c, r, pos, value);
        }
    }
}

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_SEARCH_RELAX_H
