// The state of the augmenting-path searches, shared by the kernel (augmenting_paths.cpp) and
// its ways of relaxing rows (search_relax.h) (internal).
//
// Packed search state. What reaching a column reads and writes sits in one 32-byte record (its
// distance, dual, slot in queue and matched row, and the row and entry through which the search
// reached it, for the walk back); what finishing it needs of its matched row (the range of the
// row's entries and the cost of the entry that matches the column) sits in a 16-byte record
// indexed by the column too, so both are loaded at once: finishing a column reads no row record,
// and reaching one writes none. With n and nnz below 2^31 the records hold 32-bit indices;
// larger inputs, or index_width = 64 in the options, use the same code with 64-bit indices.
#ifndef LUPREP_PREPROCESS_SEARCH_STATE_H
#define LUPREP_PREPROCESS_SEARCH_STATE_H

#include <cstdint>

#include "preprocess/matching_heap.h"
#include "preprocess/workspace.h"

namespace luprep::detail {

// One column during the searches: what reaching it reads and writes. A dense row's relaxation
// streams these records for every column, so they hold nothing else.
template <typename Index>
struct ColumnState {
    double dist;  // distance from the root of the current search (kInfinity: unknown)
    double dual;  // u(c)
    Index slot;   // slot in queue, kNone when in no part (save_tmp)
    Index row;    // the row matched to the column, kNone when free (col_perm)
    Index pred;   // the row whose entry reached the column in this search
    Index via;    // that entry (its position)
};
static_assert(sizeof(ColumnState<int32_t>) == 32, "a 32-bit column record fills 32 bytes");

// What finishing a column needs of its matched row besides the cost of the entry that matches
// the column (SearchArrays::matched_cost), indexed by the column too (so that it is loaded
// beside the column's record, not after it): the row's entries Ap[row] .. Ap[row + 1].
template <typename Index>
struct MatchedRange {
    Index begin;
    Index end;
};

// Where the heap records the slot of a column it moves: in the column's record.
template <typename Index>
struct RecordSlots {
    ColumnState<Index> *col;
    void set_pos(Index c, Index p) const { col[c].slot = p; }
};

template <typename Index, typename ColumnIndex>
struct SearchArrays {
    Index n;
    const int64_t *Ap;
    const ColumnIndex *Ai;  // column of each entry: a 32-bit copy, or the caller's 64-bit array
    const double *cost;
    int64_t *row_perm;  // stays the 64-bit array: written once per row moved, read by no search
    ColumnState<Index> *col;
    double *matched_cost;                // per column: cost of its matched entry (free: unused)
    MatchedRange<Index> *matched_range;  // per column: its matched row's entries
    Index *queue;
    double *heap_key;  // heap_key[p] = distance of queue[p] for the heap's slots p
};

// One search, from the root row: the path in hand and the three parts of queue.
// Invariants between steps: sum_cost is the length of the cheapest augmenting path found so far
// (kInfinity: none), ending with entry save_index of row save_row in a free column; every
// waiting column (queue[low .. top-1]) is at distance min_cost, every heap column farther, every
// finished column (queue[top .. n-1]) at most min_cost; a column's slot is its place in queue
// (kNone: in no part) and its dist is finite exactly while it is in a part.
template <typename Index>
struct SearchState {
    Index root;
    double sum_cost = kInfinity;
    Index save_index = (Index)kNone;
    Index save_row = (Index)kNone;
    double min_cost = kInfinity;  // distance of the waiting columns
    Index queue_length = 0;       // heap: queue[0 .. queue_length-1]
    Index low, top;               // waiting: queue[low .. top-1]; finished: queue[top .. n-1]
};

#define LUPREP_SEARCH_STEP __attribute__((always_inline)) inline

// The heap of a search: keys beside the columns, slots in the column records.
template <typename Index>
using SearchHeap = SlotKeyedHeap<Index, RecordSlots<Index>>;


}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_SEARCH_STATE_H
