// The fine decomposition of the square part: the strongly connected components of its matched
// graph, by Tarjan's algorithm (SIAM J. Comput. 1(2), 1972) in the one-array form Pearce
// describes (Inf. Process. Lett. 116(1), 2016), with an explicit stack.
//
// The graph has one vertex per row i of the square part and an edge i -> j when row i holds an
// entry in the column matched to row j. Tarjan's search completes a component only after every
// component reachable from it, so numbering the components in the reverse of their completion
// order makes every edge go from a block to itself or a later one: the permuted square part is
// block upper triangular, its diagonal blocks are the components, each strongly connected
// (irreducible), and no finer block triangular form exists (a component cannot be split, as
// its vertices lie on common cycles).
//
// One word a row, `low`: 0 before the row is entered; while it is open, the least entry number
// (from 1) it reaches through open rows so far; once its component is complete, kDone + the
// component's completion number, above every entry number, so that an edge into a completed
// component never lowers a low. Rows outside the square part start completed. The depth-first
// path keeps each row's entry number and next entry; `finished` holds, in the order they were
// finished, the rows finished but not yet in a completed component (Pearce's form of Tarjan's
// stack: a row enters it only when it is not the root of its component).
// Invariant of the search: path[0 .. depth-1] is the current depth-first path, each frame's
// low the least entry number reached from it through open rows by the entries before `next`.
// Patterns of many 1 x 1 blocks (chains, ladders, pipelines) mostly reach rows whose entries
// all lead to themselves or to completed components: such a row is completed where it is
// reached, without a frame, and a frame starts past the entries that cannot change its low.
#include <cstddef>
#include <cstdint>

#include "base/debug_assert.h"
#include "preprocess/structure_internal.h"

namespace luprep::detail::structure {

namespace {

// Whether the square part is one strongly connected component, tried cheaply before the
// search (the answer is exact when it is yes; a no only sends the caller to Tarjan's search,
// which decides). From the first square row s:
//   - the rows that reach s: a sweep in increasing row order marks a row when one of its
//     entries leads to a row marked before it; the few rows it misses (paths that climb) are
//     swept again, alternating the direction, while each sweep marks some, at most
//     kMaxSweepsAgain times (so the check stays O(nnz) whatever the pattern). More than
//     kMissedShare of the rows missed by the first sweep means several components (a triangular
//     part, a chain) is likely: the check stops there, after a part of one pass;
//   - the rows that s reaches: a sweep in increasing order from s with a stack for the rows
//     an entry leads back to (a depth-first search that takes rows in their order).
// The sweeps read the entries in storage order with no dependent chain, where the search's
// walk misses the cache on patterns such as grids, whose square part is commonly one block.
constexpr int64_t kMissedShare = 16;  // one row in 16
constexpr int kMaxSweepsAgain = 8;

bool one_component(const Pattern &A, const int64_t *col_match, const CoarseParts &parts) {
    const int64_t m = A.m;
    const int64_t *const rp = A.rp, *const ci = A.ci;
    const int8_t *const part = parts.row_part.data();
    int64_t s = 0;
    while (s < m && part[s] != kSquare) ++s;
    if (s == m) return false;
    Array<uint8_t> mark_v((size_t)m, 0);  // 1: reaches s
    uint8_t *const mark = mark_v.data();
    const auto leads_to_mark = [&](int64_t v) {
        for (int64_t q = rp[v], end = rp[v + 1]; q < end; ++q) {
            if (mark[col_match[ci[q]]]) return true;
        }
        return false;
    };

    // ---- the rows that reach s ----
    const int64_t missed_limit = m / kMissedShare + kMissedShare;
    Array<int64_t> missed;  // square rows not yet known to reach s
    int64_t square = 1;
    mark[s] = 1;
    for (int64_t v = s + 1; v < m; ++v) {
        if (part[v] != kSquare) continue;
        ++square;
        if (leads_to_mark(v)) {
            mark[v] = 1;
        } else {
            missed.push_back(v);
            if ((int64_t)missed.size() > missed_limit) return false;
        }
    }
    for (int round = 0; !missed.empty(); ++round) {
        if (round == kMaxSweepsAgain) return false;  // the search costs no more than this
        // Sweeps the missed rows up or down; the rows still missed stay in increasing order,
        // packed towards the end the sweep started from (never over a row not yet swept).
        const size_t count = missed.size();
        size_t kept = 0;
        if (round % 2 == 0) {
            for (size_t k = count; k-- > 0;) {
                const int64_t v = missed[k];
                if (leads_to_mark(v)) {
                    mark[v] = 1;
                } else {
                    missed[count - 1 - kept++] = v;
                }
            }
            missed.erase(missed.begin(), missed.begin() + (ptrdiff_t)(count - kept));
        } else {
            for (size_t k = 0; k < count; ++k) {
                const int64_t v = missed[k];
                if (leads_to_mark(v)) {
                    mark[v] = 1;
                } else {
                    missed[kept++] = v;
                }
            }
            missed.resize(kept);
        }
        // No row gained: no missed row holds an entry leading to a marked row, so none of
        // them reaches s (a path from one to s would leave the missed rows somewhere).
        if (kept == count) return false;
    }

    // ---- the rows that s reaches (mark 2) ----
    Array<int64_t> back;  // reached rows before the sweep's position, to expand
    int64_t reached = 1;
    mark[s] = 2;
    const auto expand = [&](int64_t v, int64_t position) {
        for (int64_t q = rp[v], end = rp[v + 1]; q < end; ++q) {
            const int64_t t = col_match[ci[q]];
            if (part[t] != kSquare || mark[t] == 2) continue;
            mark[t] = 2;
            ++reached;
            if (t < position) back.push_back(t);
        }
    };
    for (int64_t v = s; v < m; ++v) {
        if (mark[v] != 2) continue;
        expand(v, v + 1);
        while (!back.empty()) {
            const int64_t t = back.back();
            back.pop_back();
            expand(t, v + 1);
        }
    }
    return reached == square;
}

struct Frame {
    int64_t row;
    int64_t entered;  // the row's entry number
    int64_t next;     // its next entry to follow
};

}  // namespace

int64_t fine_decomposition(const Pattern &A, const int64_t *col_match, const CoarseParts &parts,
                           Array<int64_t> &block, RunControl &control) {
    const int64_t m = A.m;
    const int64_t *const rp = A.rp, *const ci = A.ci;
    const int64_t kDone = m + 1;  // completed components are kDone + their completion number
    if (one_component(A, col_match, parts)) {
        block.assign((size_t)m, -1);
        for (int64_t r = 0; r < m; ++r) {
            if (parts.row_part[(size_t)r] == kSquare) block[(size_t)r] = 0;
        }
        return 1;
    }
    Array<int64_t> low_v((size_t)m);
    int64_t *const low = low_v.data();
    for (int64_t r = 0; r < m; ++r) low[r] = parts.row_part[(size_t)r] == kSquare ? 0 : INT64_MAX;
    Array<Frame> path;
    Array<int64_t> finished;
    // Room for the deepest path and every row finished, taken once: the pages are touched only
    // as deep as the search goes, where growing by doubling copies the path of a long chain
    // several times over fresh pages.
    path.reserve((size_t)m);
    finished.reserve((size_t)m);
    int64_t counter = 0, completed = 0;
    // Row t's first entry, before the search enters t, that leads neither to t itself nor into
    // a completed component (nor outside the square part); rp[t + 1] when there is none. The
    // entries before it change nothing in the search, so t's frame starts there; when there is
    // none, t is a component of its own that the search would complete at once, before anything
    // else happens, and completing it without a frame gives the same numbers. Each row is asked
    // once, so the entries are read once as in the plain search.
    const auto first_open_entry = [&](int64_t t) {
        int64_t q = rp[t];
        for (const int64_t end = rp[t + 1]; q < end; ++q) {
            const int64_t u = col_match[ci[q]];
            if (u != t && low[u] < kDone) break;
        }
        return q;
    };

    for (int64_t root = 0; root < m; ++root) {
        if (low[root] != 0) continue;  // entered already, or outside the square part
        if (control.poll(LUPREP_PHASE_BLOCKS, counter, m)) return -1;
        const int64_t first = first_open_entry(root);
        ++counter;
        if (first == rp[root + 1]) {
            low[root] = kDone + completed++;
            continue;
        }
        low[root] = counter;
        path.push_back(Frame{root, counter, first});
        while (!path.empty()) {
            Frame &f = path.back();
            const int64_t v = f.row, end = rp[v + 1];
            int64_t lv = low[v], q = f.next, w = -1, w_first = 0;
            for (; q < end; ++q) {  // v's next edge into a row not yet entered
                const int64_t t = col_match[ci[q]];  // matched: square rows hold no C1, C2 column
                LUPREP_ASSERT(t != kUnmatched);
                const int64_t lt = low[t];
                if (lt == 0) {
                    const int64_t first = first_open_entry(t);
                    ++counter;
                    if (first == rp[t + 1]) {
                        low[t] = kDone + completed++;
                        continue;
                    }
                    w = t;
                    w_first = first;
                    break;
                }
                if (lt < lv) lv = lt;  // open: on a cycle with v
            }
            low[v] = lv;
            if (w >= 0) {
                f.next = q + 1;
                low[w] = counter;
                path.push_back(Frame{w, counter, w_first});
                continue;
            }
            const int64_t entered = f.entered;
            path.pop_back();  // v is done: hand its low to its parent, or complete its component
            if (!path.empty() && lv < low[path.back().row]) low[path.back().row] = lv;
            if (lv != entered) {
                finished.push_back(v);
                continue;
            }
            const int64_t number = kDone + completed++;
            while (!finished.empty() && low[finished.back()] >= entered) {
                low[finished.back()] = number;  // the rows finished after v, still open
                finished.pop_back();
            }
            low[v] = number;
        }
    }
    for (int64_t r = 0; r < m; ++r) {  // reverse completion order: block upper triangular
        low[r] = parts.row_part[(size_t)r] == kSquare ? completed - 1 - (low[r] - kDone) : -1;
    }
    block.swap(low_v);  // the lows, now the blocks, are the output
    return completed;
}

}  // namespace luprep::detail::structure
