// The memory of one static pivoting call, planned and taken once before its first phase
// (internal).
//
// plan_memory decides from n, nnz and the index width of the search which working arrays exist,
// their types and sizes, and which memory each phase's views share; take_memory takes it in
// five allocations (the four outputs, which the caller frees one by one, and one block for
// everything else). No phase allocates or frees working memory after that, so a call that
// cannot have its memory fails before any phase has run.
//
// The block, from its first cache-line boundary (sizes in bytes; each part starts on a line):
//
// | part       | bytes                 | before the search             | the search              |
// |------------|-----------------------|-------------------------------|-------------------------|
// | costs      | 8 max(nnz, n)         | fabs_value                    | fabs_value (costs)      |
// | row maxima | 8 n                   | max_value                     | max_value               |
// | spare      | 32 n                  | queue, ans_queue (together    | column records (32 or   |
// |            |                       | the minima's records),        | 48 bytes each)          |
// |            |                       | rowptr_tmp, save_tmp (8 n     |                         |
// |            |                       | each)                         |                         |
// | extra      | 64-bit: 32 n;         |                               | 64-bit: the records'    |
// |            | 32-bit: 4 n (+ 4 nnz) |                               | last 16 n, matched      |
// |            |                       |                               | ranges; 32-bit: queue,  |
// |            |                       |                               | 32-bit column copy      |
//
// The search's parts come last, so that a call without a search leaves the extra part
// untouched (and its pages unmapped).
//
// and in the outputs, while the search runs (their contents are in the column records, and are
// written back when it ends): col_perm holds the heap's keys (n doubles), col_scale_value the
// matched costs (n doubles), row_scale_value the matched ranges (32-bit: n pairs of 32-bit
// indices) or the queue (64-bit: n indices). So the peak is that of the ten arrays plus the
// extra part: 4 n + 4 nnz bytes with 32-bit records (the queue and the column copy), 32 n with
// 64-bit ones, as it was when the search took and released its arrays on its own.
//
// The final phase's shift per component (taken only when some factors are not normal) runs on
// the block too, once nothing in it is read any more: 2 n links (16 n bytes) over costs and row
// maxima, n extents (32 n) over spare, n state bytes over the part after spare. It allocates
// nothing, so its outputs never depend on how much memory is free, and it touches no more of
// the block than the search did.
#ifndef LUPREP_PREPROCESS_MEMORY_PLAN_H
#define LUPREP_PREPROCESS_MEMORY_PLAN_H

#include <cstddef>
#include <cstdint>

#include "preprocess/search_state.h"
#include "preprocess/workspace.h"

namespace luprep::detail {

struct MinimumRecord;     // column_minima.h
struct ComponentExtents;  // factor_range.h

// Byte counts of the working arrays: up to 8 * INT64_MAX, more than 64 bits hold.
__extension__ typedef unsigned __int128 ByteCount;

// Up to this many entries the searches read the caller's 64-bit column indices (32 KiB, which
// stay in a core's first-level cache), so a small call pays for no copy. Above, the copy pays
// even while everything fits the second-level cache: with n = 10^4 the searches' records and
// 64-bit indices crowd it, and the copy makes them 5-10 % faster.
constexpr int64_t kCopyColumnsAbove = (int64_t)1 << 12;

// Where each part of the block lies (byte offsets from its first line boundary) and what the
// search runs on.
struct MemoryPlan {
    bool wide_search = false;    // 64-bit search records (n or nnz >= 2^31, or index_width = 64)
    bool column_copy = false;    // the search reads a 32-bit copy of the column indices
    ByteCount costs = 0;         // fabs_value
    ByteCount row_maxima = 0;    // max_value
    ByteCount spare = 0;         // the 32 n bytes of queue, ans_queue, rowptr_tmp, save_tmp
    ByteCount search_queue = 0;  // 32-bit: the search's queue, in extra
    ByteCount columns = 0;       // 32-bit: the column copy, in extra
    ByteCount ranges = 0;        // 64-bit: the matched ranges, in extra
    // The final phase's shift per component (factor_range.cpp), over parts read for the last
    // time by then: 2 n links from the start of costs (costs and row maxima hold 16 n bytes or
    // more), n extents of 32 bytes in spare, n state bytes after them (in extra or in the
    // 64-bit records).
    ByteCount component_links = 0;
    ByteCount component_extents = 0;
    ByteCount component_states = 0;
    ByteCount block_bytes = 0;   // what is asked of malloc (a line more than the parts)
};

// The plan for w's n, nnz and options (w.control may be null: 32-bit records where they fit).
MemoryPlan plan_memory(const Workspace &w);

// Takes the memory of the plan and sets w's arrays to their views; on failure returns what
// could not be had (and its bytes in *failed_bytes) with nothing taken, else null. The memory
// is released by release_memory (the outputs only if not handed over).
const char *take_memory(Workspace &w, const MemoryPlan &plan, ByteCount *failed_bytes);
void release_memory(Workspace &w);

// The search's views of the planned memory, for Index = int32_t (the 32-bit plan) or int64_t.
template <typename Index>
struct SearchViews {
    ColumnState<Index> *column_states;   // n, on a line boundary
    double *matched_cost;                // n (col_scale_value's memory)
    MatchedRange<Index> *matched_range;  // n
    Index *queue;                        // n
    double *heap_key;                    // n (col_perm's memory)
    int32_t *columns;                    // nnz: the 32-bit copy, or null (read the caller's)
};
// When the search has written its results back: the pages of its parts of the block (spare and
// extra) go back to the kernel, so that the final phase does not keep them resident. The final
// phase writes ans_queue (in spare) and the views of the shift per component before it reads
// them.
void give_back_search_memory(const Workspace &w);

// The shift per component's views of the block (factor_range.cpp), for the final phase once it
// has taken the row duals and listed the unmatched columns: nothing else in the block is read
// after that.
struct ComponentShiftViews {
    int64_t *link;               // 2 n: union-find links, then the component numbers
    ComponentExtents *extents;   // n: per component, the extents of its arguments
    unsigned char *state;        // n: per component, whether it needs a shift and its shift fits
};
ComponentShiftViews component_shift_views(const Workspace &w);

// The arrays of n column minima and n (position, row) words that the cost transform's thread t
// (0 .. 3) lowers, when the minima run inside it (the table of workspace.h, note (2)): the
// first thread's are col_scale_value and queue, the others' arrays that hold nothing yet.
struct MinimaArrays {
    double *minima;
    uint64_t *words;
};
MinimaArrays transform_minima_arrays(const Workspace &w, int t);
// The n records of minimum and word in queue and ans_queue (MinimaWay::in_transform_records and
// in_transform_shared).
MinimumRecord *minimum_records(const Workspace &w);

// Stops the compiler from moving loads and stores of one element type across the point where a
// view's memory starts to hold another (before and after the search).
inline void retype_barrier() {
    asm volatile("" ::: "memory");
}

SearchViews<int32_t> narrow_search_views(const Workspace &w);
SearchViews<int64_t> wide_search_views(const Workspace &w);

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_MEMORY_PLAN_H
