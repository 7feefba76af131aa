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
// the call (search_relax.h). The records stand for col_perm,
// col_scale_value, row_scale_value, save_tmp, rowptr_tmp, ans_queue and queue only while the
// searches run: they are built from those arrays, take the memory of the ones that hold nothing
// the searches need, and are written back when the phase ends (see the table in workspace.h).
#include <cstdlib>
#include <type_traits>

#include <luprep/pivoting.h>

#include "base/debug_assert.h"
#include "base/error.h"
#include "base/huge_pages.h"
#include "preprocess/matching_heap.h"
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
    const MatchedRow<Index> &its_row = a.matched[done];
    const double row_sum_max = (finished.dist - its_row.cost) + finished.dual;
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
        a.matched[c].cost = a.cost[j];
        a.matched[c].begin = (Index)a.Ap[r];
        a.matched[c].end = (Index)a.Ap[r + 1];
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
// finished column, never inside the relaxation of a row). Kept out of line: the caller's arrays
// are reused under other element types and must not be reordered across this call.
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

// Stops the compiler from moving loads and stores of one element type across the point where
// an array's memory starts to hold another.
inline void retype_barrier() {
    asm volatile("" ::: "memory");
}

// malloc of count elements of T with the library's huge-page advice; null on failure.
template <typename T>
T *allocate_records(int64_t count) {
    const size_t bytes = (size_t)count * sizeof(T);
    void *p = std::malloc(bytes > 0 ? bytes : 1);
    if (p != nullptr) advise_huge_pages(p, bytes);
    return static_cast<T *>(p);
}

// The same on a cache-line boundary: malloc's blocks start 16 bytes past one, which would put
// every other 32-bit column record across two lines (two misses for one random record). The
// block is taken from malloc with a line to spare and the records start at its first line
// boundary (glibc's aligned_alloc serves no request from malloc's caches of freed blocks, which
// on a matrix of a few entries costs more than the search).
constexpr size_t kCacheLine = 64;
template <typename T>
struct LineAligned {
    void *block = nullptr;  // what free() takes
    T *records = nullptr;
};
template <typename T>
size_t line_aligned_bytes(int64_t count) {
    const size_t bytes = (size_t)count * sizeof(T);
    return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
}
// The bytes asked of malloc for count records and trailing_bytes after them (from the line
// after the last record).
template <typename T>
size_t line_aligned_request(int64_t count, size_t trailing_bytes) {
    return line_aligned_bytes<T>(count) + trailing_bytes + kCacheLine;
}
template <typename T>
LineAligned<T> allocate_line_aligned_records(int64_t count, size_t trailing_bytes) {
    LineAligned<T> a;
    a.block = std::malloc(line_aligned_request<T>(count, trailing_bytes));
    if (a.block == nullptr) return a;
    const uintptr_t at = ((uintptr_t)a.block + kCacheLine - 1) & ~(uintptr_t)(kCacheLine - 1);
    a.records = reinterpret_cast<T *>(at);
    advise_huge_pages(a.records, line_aligned_bytes<T>(count) + trailing_bytes);
    return a;
}

// Frees an array of the workspace and marks it gone.
template <typename T>
void release(T *&array) {
    std::free(array);
    array = nullptr;
}

// Column records up to this size leave the working arrays in place (a few tens of KiB more at
// the peak of a call that small), and come in one block with the matched-row records.
constexpr int64_t kKeepArraysBytes = 64 << 10;

// Up to this many entries the searches read the caller's 64-bit column indices (32 KiB, which
// stay in a core's first-level cache), so a small call pays for no copy. Above, the copy pays
// even while everything fits the second-level cache: with n = 10^4 the searches' records and
// 64-bit indices crowd it, and the copy makes them 5-10 % faster.
constexpr int64_t kCopyColumnsAbove = (int64_t)1 << 12;

// The records replace the arrays they stand for, so that the call's peak memory stays that of
// the ten working arrays (for 32-bit records): the dead arrays go first, each record array is
// taken only when enough has been released, and the arrays come back in the same way.
template <typename Index>
int search_with(Workspace &w, PhaseCounts &counts, luprep_error *error) {
    const int64_t n = w.n;
    const int threads = w.control ? w.control->threads_for(n) : 1;
    const auto in_parts = [&](auto body) {
        for_parts(threads, n, [&](int64_t begin, int64_t end, int) {
            for (int64_t i = begin; i < end; ++i) body(i);
        });
    };
    const auto out_of_memory = [&](const char *what, int64_t bytes) {
        return error_set(error, LUPREP_ERR_OUT_OF_MEMORY, kNone, kNone, kNone,
                         "out of memory allocating the %s (%ld bytes) for n = %ld", what,
                         (long)bytes, (long)n);
    };

    // rowptr_tmp, queue, save_tmp, ans_queue and row_scale_value hold nothing the searches read
    // (the final phase writes row_scale_value and ans_queue before reading them). A small call
    // keeps them, and col_scale_value, rather than pay for their release and allocation again.
    const bool keep =
        w.arrays_in_one_block || n * (int64_t)sizeof(ColumnState<Index>) <= kKeepArraysBytes;
    if (!keep) {
        if (ans_queue_in_queue_block(w)) {
            w.ans_queue = nullptr;  // released with queue
        } else {
            release(w.ans_queue);
        }
        release(w.rowptr_tmp);
        release(w.queue);
        release(w.save_tmp);
        release(w.row_scale_value);
    }
    const size_t matched_bytes = (size_t)n * sizeof(MatchedRow<Index>);
    const size_t trailing_bytes = keep ? matched_bytes : 0;
    const LineAligned<ColumnState<Index>> records =
        allocate_line_aligned_records<ColumnState<Index>>(n, trailing_bytes);
    if (records.block == nullptr)
        return out_of_memory(keep ? "records of the search" : "column records of the search",
                             (int64_t)line_aligned_request<ColumnState<Index>>(n, trailing_bytes));
    ColumnState<Index> *const col = records.records;
    in_parts([&](int64_t c) {
        col[c].dist = kInfinity;
        col[c].dual = w.col_scale_value[c];
        col[c].slot = (Index)kNone;
        col[c].row = (Index)w.col_perm[c];
        col[c].pred = (Index)kNone;
        col[c].via = (Index)kNone;
    });
    if (!keep) release(w.col_scale_value);  // the duals are in the records now
    MatchedRow<Index> *matched =
        keep ? reinterpret_cast<MatchedRow<Index> *>(reinterpret_cast<char *>(col) +
                                                     line_aligned_bytes<ColumnState<Index>>(n))
             : allocate_records<MatchedRow<Index>>(n);
    const auto free_records = [&] {
        if (!keep) std::free(matched);
        std::free(records.block);
    };
    if (matched == nullptr) {
        free_records();
        return out_of_memory("matched-row records of the search", (int64_t)matched_bytes);
    }
    in_parts([&](int64_t c) {
        const int64_t row = w.col_perm[c];
        matched[c].cost = row >= 0 ? w.fabs_value[w.row_perm[row]] : 0.0;
        matched[c].begin = row >= 0 ? (Index)w.Ap[row] : 0;
        matched[c].end = row >= 0 ? (Index)w.Ap[row + 1] : 0;
    });
    retype_barrier();

    // The column indices the searches read: a 32-bit copy for a large call with 32-bit records,
    // else the caller's array.
    Index *cols = nullptr;
    if (sizeof(Index) < sizeof(int64_t) && w.nnz > kCopyColumnsAbove) {
        cols = allocate_records<Index>(w.nnz);
        if (cols == nullptr) {
            free_records();
            return out_of_memory("column indices of the search", w.nnz * (int64_t)sizeof *cols);
        }
        const int entry_threads = w.control ? w.control->threads_for(w.nnz) : 1;
        for_parts(entry_threads, w.nnz, [&](int64_t begin, int64_t end, int) {
            for (int64_t j = begin; j < end; ++j) cols[j] = (Index)w.Ai[j];
        });
    }
    // col_perm's memory holds the heap's keys (n doubles) until the matched rows are written
    // back into it; the queue has an array of its own, of n indices (half of col_perm's bytes for
    // 32-bit indices), or the kept queue array of a small call.
    Index *const queue = keep ? reinterpret_cast<Index *>(w.queue) : allocate_records<Index>(n);
    if (queue == nullptr) {
        free_records();
        std::free(cols);
        return out_of_memory("queue of the search", n * (int64_t)sizeof(Index));
    }
    const RelaxWay way = choose_relax_way(w, (int64_t)sizeof(ColumnState<Index>));
    const auto search = [&](const auto *Ai) {
        SearchArrays<Index, std::remove_const_t<std::remove_pointer_t<decltype(Ai)>>> a;
        a.n = (Index)n;
        a.Ap = w.Ap;
        a.Ai = Ai;
        a.cost = w.fabs_value;
        a.row_perm = w.row_perm;
        a.col = col;
        a.matched = matched;
        a.queue = queue;
        a.heap_key = reinterpret_cast<double *>(w.col_perm);
        if (way == RelaxWay::by_lanes)
            return run_searches<RelaxWay::by_lanes>(a, w.finish_flag, counts, w.control);
        return run_searches<RelaxWay::one_entry>(a, w.finish_flag, counts, w.control);
    };
    const bool completed = cols != nullptr ? search(cols) : search(w.Ai);
    retype_barrier();

    if (!keep) std::free(queue);
    std::free(cols);
    if (!keep) std::free(matched);
    if (!keep) w.col_scale_value = allocate_records<double>(n);
    if (w.col_scale_value == nullptr) {
        std::free(records.block);
        return out_of_memory("working array col_scale_value", n * 8);
    }
    in_parts([&](int64_t c) {
        w.col_perm[c] = col[c].row;
        w.col_scale_value[c] = col[c].dual;
    });
    std::free(records.block);
    if (keep) return completed ? LUPREP_OK : LUPREP_ERR_CANCELLED;
    w.row_scale_value = allocate_records<double>(n);
    if (w.row_scale_value == nullptr) return out_of_memory("working array row_scale_value", n * 8);
    w.ans_queue = allocate_records<int64_t>(n);
    if (w.ans_queue == nullptr) return out_of_memory("working array ans_queue", n * 8);
    return completed ? LUPREP_OK : LUPREP_ERR_CANCELLED;
}

}  // namespace

// The 32-bit records need every index, position and the slot bound n to fit; forced to 64 bits
// by the options' index_width (which tests use to run the wide path on small matrices).
bool packed_search_fits(int64_t n, int64_t nnz) {
    return n < ((int64_t)1 << 31) && nnz < ((int64_t)1 << 31);
}

int augmenting_paths(Workspace &w, PhaseCounts &counts, luprep_error *error) {
    const bool force_wide = w.control && w.control->index_width() == 64;
    if (!force_wide && packed_search_fits(w.n, w.nnz)) {
        return search_with<int32_t>(w, counts, error);
    }
    return search_with<int64_t>(w, counts, error);
}

}  // namespace luprep::detail
