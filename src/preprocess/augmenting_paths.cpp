// Shortest augmenting paths: for each row the initial matching left unmatched, Dijkstra's method
// over the columns finds the cheapest alternating path to a free column (edge length = reduced
// cost), the matching is flipped along it and the duals of the finished columns are lowered.
//
// queue holds three parts during one search:
//   queue[0 .. queue_length-1]  heap of columns with a known distance above min_cost;
//   queue[low .. top-1]         waiting columns, at distance min_cost, finished oldest first
//                               (they enter at low and leave at top);
//   queue[top .. n-1]           finished columns, whose distance is final.
// Only matched columns enter queue, at most once each, so the front and back never meet. The
// heap's keys sit beside it: heap_key[p] is the distance of queue[p] (matching_heap.h).
//
// The searches run on the packed records of search_state.h. On a matrix whose entries outgrow a
// core's cache the relaxation reads the entries' columns from a 32-bit copy of the column
// indices (half the bytes of the 64-bit array); the 64-bit path reads the caller's. How a
// finished column's row is relaxed, and what is fetched ahead meanwhile, is the way chosen for
// the call (search_relax.h). The records and the other views of the search lie in memory the
// plan made for them before the first phase (memory_plan.h): they are built from col_perm,
// col_scale_value and row_perm when the phase starts and written back when it ends.
#include <type_traits>

#include <luprep/pivoting.h>

#include "base/debug_assert.h"
#include "preprocess/matching_heap.h"
#include "preprocess/memory_plan.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/search_relax.h"
#include "preprocess/workspace.h"

namespace luprep::detail {
namespace {

// Scan the root row. Entries in free columns are direct paths (the first cheapest one is kept);
// the least reduced cost over the entries in matched columns that are below the running bound
// becomes min_cost.
template <typename Index, typename ColumnIndex>
LUPREP_SEARCH_STEP void scan_root_row(const SearchArrays<Index, ColumnIndex> &a,
                                      SearchState<Index> &s) {
    const Index begin = (Index)a.Ap[s.root], end = (Index)a.Ap[s.root + 1];
    for (Index j = begin; j < end; ++j) {
        const ColumnState<Index> &c = a.col[a.Ai[j]];
        const double now_value = a.cost[j] - c.dual;
        if (!(now_value < s.sum_cost)) continue;
        if (c.row < 0) {
            s.save_index = j;
            s.save_row = s.root;
            s.sum_cost = now_value;
        } else if (now_value < s.min_cost) {
            s.min_cost = now_value;
        }
    }
}

// Place the root row's entries. The same scan again finds, in the same order, the entries the
// root scan collected (those in matched columns below its running bound), so they need no
// storage. Those no shorter than the final sum_cost are dropped (their distance stays unknown);
// the others wait (at min_cost) or enter the heap.
template <typename Index, typename ColumnIndex>
LUPREP_SEARCH_STEP void place_root_entries(const SearchArrays<Index, ColumnIndex> &a,
                                           const SearchHeap<Index> &heap,
                                           SearchState<Index> &s) {
    const Index begin = (Index)a.Ap[s.root], end = (Index)a.Ap[s.root + 1];
    double bound = kInfinity;
    for (Index j = begin; j < end; ++j) {
        const Index c = (Index)a.Ai[j];
        ColumnState<Index> &r = a.col[c];
        const double now_value = a.cost[j] - r.dual;
        if (!(now_value < bound)) continue;
        if (r.row < 0) {
            bound = now_value;
            continue;
        }
        if (now_value >= s.sum_cost) continue;
        r.dist = now_value;
        if (now_value <= s.min_cost) {
            a.queue[--s.low] = c;
            r.slot = s.low;
        } else {
            heap_move_up(c, s.queue_length++, now_value, NoLevelBound{}, heap);
        }
        r.pred = s.root;
        r.via = j;
    }
}

// Take the next column to finish: the oldest waiting one. When no column waits, every heap
// column at the least distance moves to the waiting part first. Returns kNone when nothing
// closer than sum_cost is left (the search stops).
template <typename Index, typename ColumnIndex>
LUPREP_SEARCH_STEP Index take_next_column(const SearchArrays<Index, ColumnIndex> &a,
                                          const SearchHeap<Index> &heap, SearchState<Index> &s) {
    if (s.low == s.top) {
        if (s.queue_length == 0) return (Index)kNone;
        s.min_cost = a.heap_key[0];
        if (s.min_cost >= s.sum_cost) return (Index)kNone;
        do {
            const Index c = a.queue[0];
            heap_pop_root(&s.queue_length, NoLevelBound{}, heap);
            a.queue[--s.low] = c;
            a.col[c].slot = s.low;
        } while (s.queue_length > 0 && a.heap_key[0] <= s.min_cost);
    }
    LUPREP_ASSERT(s.low < s.top);
    const Index done = a.queue[s.top - 1];
    if (a.col[done].dist >= s.sum_cost) return (Index)kNone;  // no closer than the path in hand
    --s.top;
    return done;
}

// Relax the matched row of the finished column `done` (the way chosen for the call decides how
// its entries are tested, search_relax.h): an entry in a free column ends a shorter augmenting
// path; one in a matched column that is neither finished nor waiting and gets closer moves to
// the waiting part (at min_cost) or up the heap. `cached`: the column records fit a core's cache.
template <RelaxWay way, typename Index, typename ColumnIndex>
LUPREP_SEARCH_STEP void relax_matched_row(const SearchArrays<Index, ColumnIndex> &a,
                                          const SearchHeap<Index> &heap, bool cached, Index done,
                                          SearchState<Index> &s) {
    const ColumnState<Index> &finished = a.col[done];
    const Index row = finished.row;
    const MatchedRange<Index> &its_row = a.matched_range[done];
    const double row_sum_max = (finished.dist - a.matched_cost[done]) + finished.dual;
    const auto reach = [&](Index j, Index c, ColumnState<Index> &r, Index pos,
                           double now_value) __attribute__((always_inline)) {
        if (r.row < 0) {
            s.save_index = j;
            s.save_row = row;
            s.sum_cost = now_value;
            return;
        }
        if (!(r.dist > now_value)) return;  // no shorter
        r.dist = now_value;
        if (now_value <= s.min_cost) {
            if (pos >= 0) heap_remove_at(pos, &s.queue_length, NoLevelBound{}, heap);
            a.queue[--s.low] = c;
            r.slot = s.low;
        } else {  // a column new to the search is appended
            heap_move_up(c, pos < 0 ? s.queue_length++ : pos, now_value, NoLevelBound{}, heap);
        }
        // Only matched columns enter queue, each once: the heap and the back parts never meet.
        LUPREP_ASSERT(s.queue_length <= s.low);
        r.pred = row;
        r.via = j;
    };
    relax_row<way>(a, its_row.begin, its_row.end, row_sum_max, cached, s, reach);
}


// Augment along the path: walking back from the path's last entry, each row on the path takes
// the column it reached, and the column it held is the next one back; the root row, unmatched
// until now, ends the path. Counts the new match in matched_rows.
template <typename Index, typename ColumnIndex>
LUPREP_SEARCH_STEP void augment(const SearchArrays<Index, ColumnIndex> &a,
                                const SearchState<Index> &s, int64_t &matched_rows) {
    Index r = s.save_row, c = (Index)a.Ai[s.save_index], j = s.save_index;
    ++matched_rows;
    for (int64_t step = 0; step < matched_rows; ++step) {
        const Index held = r == s.root ? (Index)kNone : (Index)a.Ai[a.row_perm[r]];
        a.col[c].row = r;
        a.matched_cost[c] = a.cost[j];
        a.matched_range[c].begin = (Index)a.Ap[r];
        a.matched_range[c].end = (Index)a.Ap[r + 1];
        a.row_perm[r] = j;
        if (held == (Index)kNone) break;
        LUPREP_ASSERT(a.col[held].pred >= 0 && a.col[held].pred < a.n);  // reached now
        c = held;
        j = a.col[held].via;
        r = a.col[held].pred;
    }
}

// Update the duals of the finished columns (after a found path: u(c) += dist(c) - sum_cost) and
// reset what the search touched: back to "no distance known, in no part" for every column in
// queue. The finished ones are updated and reset in one visit of each record, which for
// n = 10^6 comes from memory.
template <typename Index, typename ColumnIndex>
LUPREP_SEARCH_STEP void update_duals_and_reset(const SearchArrays<Index, ColumnIndex> &a,
                                               const SearchState<Index> &s, bool found) {
    for (Index k = s.top; k < a.n; ++k) {
        ColumnState<Index> &r = a.col[a.queue[k]];
        if (found) r.dual = (r.dual + r.dist) - s.sum_cost;
        r.dist = kInfinity;
        r.slot = (Index)kNone;
    }
    for (Index k = s.low; k < s.top; ++k) {
        a.col[a.queue[k]].dist = kInfinity;
        a.col[a.queue[k]].slot = (Index)kNone;
    }
    for (Index k = 0; k < s.queue_length; ++k) {
        a.col[a.queue[k]].dist = kInfinity;
        a.col[a.queue[k]].slot = (Index)kNone;
    }
}

// All searches, one per unmatched row, Dijkstra's method over the columns with one way of
// relaxing rows. Returns false when the progress callback cancelled the call (polled once per
// finished column, never inside the relaxation of a row). Kept out of line: its arrays lie in
// the memory of others, which hold other element types before and after it (memory_plan.h).
template <RelaxWay way, typename Index, typename ColumnIndex>
__attribute__((noinline)) bool run_searches(const SearchArrays<Index, ColumnIndex> &arrays,
                                            int64_t &finish_flag, PhaseCounts &counts,
                                            RunControl *control) {
    // A copy of its own: no store of the searches can then change an array's address or n, so
    // they stay in registers instead of being read again after every store.
    const SearchArrays<Index, ColumnIndex> a = arrays;
    const Index n = a.n;
    // The heap keeps the distances of its columns beside them (the same values as their
    // records' dist), so that its sifts compare contiguous keys.
    const SearchHeap<Index> heap{a.queue, a.heap_key, {a.col}};
    const int64_t needed = n - finish_flag;  // one search per unmatched row
    const bool cached = (int64_t)n * (int64_t)sizeof(ColumnState<Index>) <= kCachedRecordsBytes;

    for (Index root = 0; root < n && finish_flag != n; ++root) {
        if (a.row_perm[root] >= 0) continue;
        SearchState<Index> s;
        s.root = root;
        s.low = s.top = n;
        scan_root_row(a, s);
        place_root_entries(a, heap, s);

        // Finish columns in order of distance, at most one per matched row.
        bool cancelled = false;
        const int64_t passes = finish_flag;  // read once: the poll may not keep it in a register
        for (int64_t pass = 0; pass < passes; ++pass) {
            if (control && control->poll(LUPREP_PHASE_AUGMENTING_PATHS, counts.searches, needed)) {
                cancelled = true;
                break;
            }
            const Index done = take_next_column(a, heap, s);
            if (done == (Index)kNone) break;
            fetch_ahead<way>(a, s);
            relax_matched_row<way>(a, heap, cached, done, s);
        }

        const bool found = !cancelled && s.sum_cost != kInfinity;
        if (found) augment(a, s, finish_flag);
        update_duals_and_reset(a, s, found);
        if (cancelled) return false;
        ++counts.searches;
        counts.finished_columns += n - s.top;
        if (!found) ++counts.failed_searches;
    }
    return true;
}

// The searches on the views the memory plan made for them (memory_plan.h): the records are
// built from col_perm, col_scale_value, row_perm and the row pointers, in the memory of arrays
// that hold nothing the searches read, and written back into col_perm and col_scale_value when
// the phase ends. Allocates nothing.
template <typename Index>
int search_with(Workspace &w, const SearchViews<Index> &v, PhaseCounts &counts) {
    const int64_t n = w.n;
    const int threads = w.control ? w.control->threads_for(n) : 1;
    const auto in_parts = [&](auto body) {
        for_parts(threads, n, [&](int64_t begin, int64_t end, int) {
            for (int64_t i = begin; i < end; ++i) body(i);
        });
    };
    ColumnState<Index> *const col = v.column_states;
    retype_barrier();
    in_parts([&](int64_t c) {
        col[c].dist = kInfinity;
        col[c].dual = w.col_scale_value[c];
        col[c].slot = (Index)kNone;
        col[c].row = (Index)w.col_perm[c];
        col[c].pred = (Index)kNone;
        col[c].via = (Index)kNone;
    });
    // The duals are in the records now: col_scale_value's memory takes the matched costs.
    in_parts([&](int64_t c) {
        const int64_t row = w.col_perm[c];
        v.matched_cost[c] = row >= 0 ? w.fabs_value[w.row_perm[row]] : 0.0;
        v.matched_range[c].begin = row >= 0 ? (Index)w.Ap[row] : 0;
        v.matched_range[c].end = row >= 0 ? (Index)w.Ap[row + 1] : 0;
    });
    if (v.columns != nullptr) {
        const int entry_threads = w.control ? w.control->threads_for(w.nnz) : 1;
        for_parts(entry_threads, w.nnz, [&](int64_t begin, int64_t end, int) {
            for (int64_t j = begin; j < end; ++j) v.columns[j] = (int32_t)w.Ai[j];
        });
    }
    retype_barrier();
    const RelaxWay way = choose_relax_way(w, (int64_t)sizeof(ColumnState<Index>));
    const auto search = [&](const auto *Ai) {
        SearchArrays<Index, std::remove_const_t<std::remove_pointer_t<decltype(Ai)>>> a;
        a.n = (Index)n;
        a.Ap = w.Ap;
        a.Ai = Ai;
        a.cost = w.fabs_value;
        a.row_perm = w.row_perm;
        a.col = col;
        a.matched_cost = v.matched_cost;
        a.matched_range = v.matched_range;
        a.queue = v.queue;
        a.heap_key = v.heap_key;  // col_perm's memory, until the matching is written back
        if (way == RelaxWay::by_lanes)
            return run_searches<RelaxWay::by_lanes>(a, w.finish_flag, counts, w.control);
        return run_searches<RelaxWay::one_entry>(a, w.finish_flag, counts, w.control);
    };
    const bool completed = v.columns != nullptr ? search(v.columns) : search(w.Ai);
    retype_barrier();
    in_parts([&](int64_t c) {
        w.col_perm[c] = col[c].row;
        w.col_scale_value[c] = col[c].dual;
    });
    give_back_search_memory(w);
    return completed ? LUPREP_OK : LUPREP_ERR_CANCELLED;
}

}  // namespace

int augmenting_paths(Workspace &w, PhaseCounts &counts) {
    if (w.plan->wide_search) return search_with(w, wide_search_views(w), counts);
    return search_with(w, narrow_search_views(w), counts);
}

}  // namespace luprep::detail
