// The fine decomposition of the square part: the strongly connected components of its matched
// graph, by Tarjan's algorithm (SIAM J. Comput. 1(2), 1972) with an explicit stack.
//
// The graph has one vertex per row i of the square part and an edge i -> j when row i holds an
// entry in the column matched to row j. Tarjan's search completes a component only after every
// component reachable from it, so numbering the components in the reverse of their completion
// order makes every edge go from a block to itself or a later one: the permuted square part is
// block upper triangular, its diagonal blocks are the components, each strongly connected
// (irreducible), and no finer block triangular form exists (a component cannot be split, as
// its vertices lie on common cycles).
// Invariant of the search: path[0 .. depth-1] is the current depth-first path; `open` holds, in
// the order they were entered, the vertices entered but not yet in a completed component; each
// vertex's low is the least entry number it reaches through open vertices so far.
#include "preprocess/structure_internal.h"

namespace luprep::detail::structure {

namespace {

// The search's state of one row, in one record so that a visit touches one cache line.
struct Vertex {
    int64_t entered;  // entry number, kNotEntered before
    int64_t low;      // least entry number reached through open rows
    int64_t next;     // next entry of the row to follow
    int64_t block;    // completed component, -1 while open or not entered
};

constexpr int64_t kNotEntered = -1;
constexpr int64_t kOutside = -1;  // target of a column outside the square part

}  // namespace

int64_t fine_decomposition(const Pattern &A, const int64_t *col_match, const CoarseParts &parts,
                           std::vector<int64_t> &block, RunControl &control) {
    const int64_t m = A.m, n = A.n;
    const int64_t *const rp = A.rp, *const ci = A.ci;
    // The row an entry in column c leads to: c's matched row in the square part, else none.
    std::vector<int64_t> target_v((size_t)n);
    for (int64_t c = 0; c < n; ++c)
        target_v[(size_t)c] = parts.col_part[(size_t)c] == kSquare ? col_match[c] : kOutside;
    const int64_t *const target = target_v.data();
    std::vector<Vertex> vertex_v((size_t)m, Vertex{kNotEntered, 0, 0, -1});
    Vertex *const vertex = vertex_v.data();
    std::vector<int64_t> path, open;
    int64_t counter = 0, completed = 0;

    const auto enter = [&](int64_t v) {
        vertex[v].entered = vertex[v].low = counter++;
        vertex[v].next = rp[v];
        path.push_back(v);
        open.push_back(v);
    };
    for (int64_t root = 0; root < m; ++root) {
        if (parts.row_part[(size_t)root] != kSquare || vertex[root].entered != kNotEntered)
            continue;
        if (control.poll(LUPREP_PHASE_BLOCKS, counter, m)) return -1;
        enter(root);
        while (!path.empty()) {
            const int64_t v = path.back();
            Vertex &x = vertex[v];
            const int64_t end = rp[v + 1];
            int64_t q = x.next, w = kOutside;
            for (; q < end; ++q) {  // v's next edge into a row not yet entered
                const int64_t t = target[ci[q]];
                if (t == kOutside) continue;  // a later coarse part
                const Vertex &y = vertex[t];
                if (y.entered == kNotEntered) {
                    w = t;
                    break;
                }
                if (y.block < 0 && y.entered < x.low) x.low = y.entered;  // open: on a cycle
            }
            if (w != kOutside) {
                x.next = q + 1;
                enter(w);
                continue;
            }
            x.next = end;
            path.pop_back();  // v is done: hand its low to its parent, or complete its component
            if (!path.empty()) {
                Vertex &parent = vertex[path.back()];
                if (x.low < parent.low) parent.low = x.low;
            }
            if (x.low != x.entered) continue;
            int64_t u;
            do {  // the open rows from v on form one component
                u = open.back();
                open.pop_back();
                vertex[u].block = completed;
            } while (u != v);
            ++completed;
        }
    }
    block.assign((size_t)m, -1);
    for (int64_t r = 0; r < m; ++r) {  // reverse completion order: block upper triangular
        if (vertex[r].block >= 0) block[(size_t)r] = completed - 1 - vertex[r].block;
    }
    return completed;
}

}  // namespace luprep::detail::structure
