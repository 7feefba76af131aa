// Shortest augmenting paths: for each row the initial matching left unmatched, Dijkstra's method
// over the columns finds the cheapest alternating path to a free column (edge length = reduced
// cost), the matching is flipped along it and the duals of the finished columns are lowered.
//
// queue holds three parts during one search:
//   queue[0 .. queue_length-1]  heap of columns with a known distance above min_cost;
//   queue[low .. top-1]         waiting columns, at distance min_cost, finished oldest first
//                               (they enter at low and leave at top);
//   queue[top .. n-1]           finished columns, whose distance is final.
// Only matched columns enter queue, at most once each, so the front and back never meet.
// row_scale_value[c] is the distance of column c (kInfinity if unknown) and save_tmp[c] its slot
// (kNone if in no part); both are restored after every search by touching only the columns the
// search saw, so a search costs what it explores, not O(n).
#include "preprocess/matching_heap.h"
#include "preprocess/workspace.h"

namespace luprep::detail {
namespace {

struct Search {
    int64_t root = kNone;
    double sum_cost = kInfinity;  // length of the cheapest augmenting path found so far
    int64_t save_index = kNone;   // its last entry, which lies in a free column
    int64_t save_row = kNone;     // the row of that entry
    double min_cost = kInfinity;  // distance of the waiting columns
    int64_t queue_length = 0;
    int64_t low = 0;
    int64_t top = 0;
};

// Records that column col was reached through entry j of row `from`, for the walk back.
inline void set_predecessor(Workspace &w, int64_t col, int64_t from, int64_t j) {
    const int64_t holder = w.col_perm[col];
    w.ans_queue[holder] = j;
    w.rowptr_tmp[holder] = from;
}

inline void push_waiting(Workspace &w, Search &s, int64_t col) {
    w.queue[--s.low] = col;
    w.save_tmp[col] = s.low;
}

inline void push_heap(Workspace &w, Search &s, int64_t col) {
    w.save_tmp[col] = s.queue_length++;
    heap_move_up(col, w.n, w.queue, w.row_scale_value, w.save_tmp);
}

// Step 2. Entries of the root row in free columns give direct paths (the first cheapest one is
// kept); the least reduced cost over the other entries seen below that bound becomes min_cost.
void scan_root(Workspace &w, Search &s) {
    const double *cost = w.fabs_value, *u = w.col_scale_value;
    for (int64_t j = w.Ap[s.root]; j < w.Ap[s.root + 1]; ++j) {
        const int64_t col = w.Ai[j];
        const double now_value = cost[j] - u[col];
        if (!(now_value < s.sum_cost)) continue;
        if (w.col_perm[col] < 0) {
            s.save_index = j;
            s.save_row = s.root;
            s.sum_cost = now_value;
        } else if (now_value < s.min_cost) {
            s.min_cost = now_value;
        }
    }
}

// Step 3. The entries scan_root saw in matched columns while below its running bound are found
// again by the same scan, in the same order, so they need no storage. Those no shorter than the
// final sum_cost are dropped; the others wait (at min_cost) or go into the heap.
void place_root_columns(Workspace &w, Search &s) {
    const double *cost = w.fabs_value, *u = w.col_scale_value;
    double bound = kInfinity;
    for (int64_t j = w.Ap[s.root]; j < w.Ap[s.root + 1]; ++j) {
        const int64_t col = w.Ai[j];
        const double now_value = cost[j] - u[col];
        if (!(now_value < bound)) continue;
        if (w.col_perm[col] < 0) {
            bound = now_value;
            continue;
        }
        if (now_value >= s.sum_cost) continue;  // dropped: its distance stays kInfinity
        w.row_scale_value[col] = now_value;
        if (now_value <= s.min_cost) {
            push_waiting(w, s, col);
        } else {
            push_heap(w, s, col);
        }
        set_predecessor(w, col, s.root, j);
    }
}

// Step 4.1. When no column waits, moves every heap column at the least distance into the
// waiting part. Returns false when nothing closer than sum_cost is left.
bool refill_waiting(Workspace &w, Search &s) {
    if (s.low != s.top) return true;
    if (s.queue_length == 0) return false;
    s.min_cost = w.row_scale_value[w.queue[0]];
    if (s.min_cost >= s.sum_cost) return false;
    do {
        const int64_t col = w.queue[0];
        heap_pop_root(&s.queue_length, w.n, w.queue, w.row_scale_value, w.save_tmp);
        push_waiting(w, s, col);
    } while (s.queue_length > 0 && w.row_scale_value[w.queue[0]] <= s.min_cost);
    return true;
}

// Step 4.4. Relaxes every entry of `row`, whose matched column was just finished at distance
// row_sum_max + (its matched entry's reduced cost).
void scan_row(Workspace &w, Search &s, int64_t row, double row_sum_max) {
    const double *cost = w.fabs_value, *u = w.col_scale_value;
    double *dist = w.row_scale_value;
    for (int64_t j = w.Ap[row]; j < w.Ap[row + 1]; ++j) {
        const int64_t c2 = w.Ai[j];
        const int64_t pos = w.save_tmp[c2];
        if (pos >= s.top) continue;  // finished
        const double now_value = (row_sum_max + cost[j]) - u[c2];
        if (!(now_value < s.sum_cost)) continue;
        if (w.col_perm[c2] < 0) {  // a free column ends a shorter augmenting path
            s.save_index = j;
            s.save_row = row;
            s.sum_cost = now_value;
            continue;
        }
        if (!(dist[c2] > now_value) || pos >= s.low) continue;  // no shorter, or waiting
        dist[c2] = now_value;
        if (now_value <= s.min_cost) {
            if (pos >= 0) {
                heap_remove_at(pos, &s.queue_length, w.n, w.queue, dist, w.save_tmp);
            }
            push_waiting(w, s, c2);
        } else {
            if (pos < 0) w.save_tmp[c2] = s.queue_length++;  // new to the search
            heap_move_up(c2, w.n, w.queue, dist, w.save_tmp);
        }
        set_predecessor(w, c2, row, j);
    }
}

// Step 4. Finishes columns in order of distance, at most `passes` of them. Returns false when
// the caller's progress callback cancelled the call (polled once per finished column, so that a
// long search stops promptly); the search is then left unfinished.
bool search_loop(Workspace &w, Search &s, int64_t passes, int64_t done, int64_t needed) {
    for (int64_t pass = 0; pass < passes; ++pass) {
        if (w.control && w.control->poll(LUPREP_PHASE_AUGMENTING_PATHS, done, needed)) return false;
        if (!refill_waiting(w, s)) return true;
        const int64_t col = w.queue[s.top - 1];  // the oldest waiting column
        if (w.row_scale_value[col] >= s.sum_cost) return true;
        --s.top;
        const int64_t row = w.col_perm[col];
        const double row_sum_max =
            (w.row_scale_value[col] - w.fabs_value[w.row_perm[row]]) + w.col_scale_value[col];
        scan_row(w, s, row, row_sum_max);
    }
    return true;
}

// Step 5. Flips the matching along the path ending at save_index, walking predecessors back to
// the root, then lowers the duals of the finished columns by how much shorter than the path their
// distance was.
void augment(Workspace &w, const Search &s) {
    w.col_perm[w.Ai[s.save_index]] = s.save_row;
    w.row_perm[s.save_row] = s.save_index;
    ++w.finish_flag;

    int64_t r = s.save_row;
    for (int64_t step = 0; step < w.finish_flag; ++step) {
        const int64_t p = w.rowptr_tmp[r];
        if (p == kRootMarker) break;
        const int64_t j = w.ans_queue[r];
        w.col_perm[w.Ai[j]] = p;
        w.row_perm[p] = j;
        r = p;
    }
    for (int64_t k = s.top; k < w.n; ++k) {
        const int64_t col = w.queue[k];
        w.col_scale_value[col] = (w.col_scale_value[col] + w.row_scale_value[col]) - s.sum_cost;
    }
}

// Step 6. Back to "no distance known, in no part" for every column the search queued.
void reset_search(Workspace &w, const Search &s) {
    for (int64_t k = s.low; k < w.n; ++k) {
        w.row_scale_value[w.queue[k]] = kInfinity;
        w.save_tmp[w.queue[k]] = kNone;
    }
    for (int64_t k = 0; k < s.queue_length; ++k) {
        w.row_scale_value[w.queue[k]] = kInfinity;
        w.save_tmp[w.queue[k]] = kNone;
    }
}

}  // namespace

bool augmenting_paths(Workspace &w, PhaseCounts &counts) {
    const int64_t needed = w.n - w.finish_flag;  // one search per unmatched row
    for (int64_t now_row = 0; now_row < w.n && w.finish_flag != w.n; ++now_row) {
        if (w.row_perm[now_row] >= 0) continue;
        Search s;
        s.root = now_row;
        s.low = s.top = w.n;
        w.rowptr_tmp[now_row] = kRootMarker;

        scan_root(w, s);
        place_root_columns(w, s);
        if (!search_loop(w, s, w.finish_flag, counts.searches, needed)) {
            reset_search(w, s);
            return false;
        }
        const bool found = s.sum_cost != kInfinity;
        if (found) augment(w, s);
        reset_search(w, s);

        ++counts.searches;
        counts.finished_columns += w.n - s.top;
        if (!found) ++counts.failed_searches;
    }
    return true;
}

}  // namespace luprep::detail
