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

int64_t fine_decomposition(const Pattern &A, const int64_t *col_match, const CoarseParts &parts,
                           std::vector<int64_t> &block, RunControl &control) {
    const int64_t m = A.m;
    constexpr int64_t kNotEntered = -1;
    block.assign((size_t)m, -1);
    std::vector<int64_t> entered((size_t)m, kNotEntered);  // entry number of each row
    std::vector<int64_t> low((size_t)m);   // least entry number reached through open rows
    std::vector<int64_t> next((size_t)m);  // next entry of each row on the path to follow
    std::vector<int64_t> path, open;
    int64_t counter = 0, completed = 0;

    const auto enter = [&](int64_t v) {
        entered[(size_t)v] = low[(size_t)v] = counter++;
        next[(size_t)v] = A.rp[v];
        path.push_back(v);
        open.push_back(v);
    };
    for (int64_t root = 0; root < m; ++root) {
        if (parts.row_part[(size_t)root] != kSquare || entered[(size_t)root] != kNotEntered)
            continue;
        if (control.poll(LUPREP_PHASE_BLOCKS, counter, m)) return -1;
        enter(root);
        while (!path.empty()) {
            const int64_t v = path.back();
            if (next[(size_t)v] < A.rp[v + 1]) {  // follow v's next edge
                const int64_t c = A.ci[next[(size_t)v]++];
                if (parts.col_part[(size_t)c] != kSquare) continue;  // a later coarse part
                const int64_t w = col_match[c];
                if (entered[(size_t)w] == kNotEntered) {
                    enter(w);
                } else if (block[(size_t)w] < 0 && entered[(size_t)w] < low[(size_t)v]) {
                    low[(size_t)v] = entered[(size_t)w];  // w is open: on a cycle with v
                }
                continue;
            }
            path.pop_back();  // v is done: hand its low to its parent, or complete its component
            if (!path.empty()) {
                const int64_t parent = path.back();
                if (low[(size_t)v] < low[(size_t)parent]) low[(size_t)parent] = low[(size_t)v];
            }
            if (low[(size_t)v] != entered[(size_t)v]) continue;
            int64_t u;
            do {  // the open rows from v on form one component
                u = open.back();
                open.pop_back();
                block[(size_t)u] = completed;
            } while (u != v);
            ++completed;
        }
    }
    for (int64_t r = 0; r < m; ++r) {  // reverse completion order: block upper triangular
        if (block[(size_t)r] >= 0) block[(size_t)r] = completed - 1 - block[(size_t)r];
    }
    return completed;
}

}  // namespace luprep::detail::structure
