// Oracles of the structure module: the size of a maximum matching by trying every matching of
// a small pattern, the Dulmage-Mendelsohn parts from their definitions, and the properties a
// block triangular form must have.
#ifndef LUPREP_TESTING_STRUCTURE_ORACLE_H
#define LUPREP_TESTING_STRUCTURE_ORACLE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <luprep/structure.h>

#include "testing/structure_families.h"

namespace luprep_test {

// The size of a maximum matching of a pattern with at most 16 columns, over every matching:
// best[mask] is the largest number of the rows so far matched into exactly the columns of mask
// (-1 where no matching uses mask). Rows and columns may be left out (skip_row, skip_col >= 0).
inline int64_t brute_force_rank(const Pattern &p, int64_t skip_row = -1, int64_t skip_col = -1) {
    const int64_t masks = int64_t{1} << p.n;
    std::vector<int64_t> best((size_t)masks, -1), next;
    best[0] = 0;
    for (int64_t i = 0; i < p.m; ++i) {
        next = best;  // row i left unmatched
        if (i != skip_row) {
            for (int64_t mask = 0; mask < masks; ++mask) {
                if (best[(size_t)mask] < 0) continue;
                for (int64_t q = p.rp[(size_t)i]; q < p.rp[(size_t)i + 1]; ++q) {
                    const int64_t c = p.ci[(size_t)q];
                    if (c == skip_col || (mask >> c & 1)) continue;
                    const int64_t to = mask | int64_t{1} << c;
                    next[(size_t)to] = std::max(next[(size_t)to], best[(size_t)mask] + 1);
                }
            }
        }
        best.swap(next);
    }
    return *std::max_element(best.begin(), best.end());
}

// The pattern without its zero entries (what ignore_zeros sees).
inline Pattern nonzero_part(const Pattern &p) {
    Pattern out;
    out.n = p.n;
    for (int64_t i = 0; i < p.m; ++i) {
        std::vector<int64_t> cols;
        for (int64_t q = p.rp[(size_t)i]; q < p.rp[(size_t)i + 1]; ++q)
            if (p.values[(size_t)q] != 0.0) cols.push_back(p.ci[(size_t)q]);
        out.add_row(cols);
    }
    return out;
}

// True when A has an entry (r, c).
inline bool has_entry(const Pattern &p, int64_t r, int64_t c) {
    return std::find(p.ci.begin() + p.rp[(size_t)r], p.ci.begin() + p.rp[(size_t)r + 1], c) !=
           p.ci.begin() + p.rp[(size_t)r + 1];
}

// What is wrong with a block triangular form of p (empty when nothing is): permutations,
// coarse boundaries, the matching on the diagonals of A12, A23 and A34, block upper triangular
// form, and every diagonal block of the square part strongly connected.
inline std::string block_form_faults(const Pattern &p, const luprep_block_triangular &f) {
    const int64_t m = p.m, n = p.n;
    if (f.num_row != m || f.num_col != n) return "wrong sizes";
    std::vector<int64_t> pinv((size_t)m, -1), qinv((size_t)n, -1);
    for (int64_t k = 0; k < m; ++k) {
        if (f.p[k] < 0 || f.p[k] >= m || pinv[(size_t)f.p[k]] >= 0) return "p is no permutation";
        pinv[(size_t)f.p[k]] = k;
    }
    for (int64_t k = 0; k < n; ++k) {
        if (f.q[k] < 0 || f.q[k] >= n || qinv[(size_t)f.q[k]] >= 0) return "q is no permutation";
        qinv[(size_t)f.q[k]] = k;
    }
    if (f.rr[0] != 0 || f.cc[0] != 0 || f.rr[4] != m || f.cc[4] != n) return "coarse ends";
    for (int k = 0; k < 4; ++k)
        if (f.rr[k] > f.rr[k + 1] || f.cc[k] > f.cc[k + 1]) return "coarse bounds decrease";
    if (f.rr[1] - f.rr[0] != f.cc[2] - f.cc[1] || f.rr[2] - f.rr[1] != f.cc[3] - f.cc[2] ||
        f.rr[3] - f.rr[2] != f.cc[4] - f.cc[3])
        return "coarse parts A12, A23, A34 not square";
    const int64_t rank = (f.rr[3] - f.rr[0]);
    if (rank != f.structural_rank) return "structural rank differs from the matched parts";
    const int64_t shifts[3][2] = {{f.rr[0], f.cc[1]}, {f.rr[1], f.cc[2]}, {f.rr[2], f.cc[3]}};
    for (int part = 0; part < 3; ++part) {
        for (int64_t i = shifts[part][0]; i < f.rr[part + 1]; ++i) {
            if (!has_entry(p, f.p[i], f.q[shifts[part][1] + i - shifts[part][0]]))
                return "a matched pair is no entry";
        }
    }
    // ---- blocks: boundaries, then every entry in its own or a later block ----
    const int64_t nb = f.num_blocks;
    if (f.r[0] != 0 || f.s[0] != 0 || f.r[nb] != m || f.s[nb] != n) return "block ends";
    for (int64_t k = 0; k < nb; ++k)
        if (f.r[k] > f.r[k + 1] || f.s[k] > f.s[k + 1]) return "block bounds decrease";
    std::vector<int64_t> row_block((size_t)m), col_block((size_t)n);
    for (int64_t k = 0; k < nb; ++k) {
        for (int64_t i = f.r[k]; i < f.r[k + 1]; ++i) row_block[(size_t)i] = k;
        for (int64_t j = f.s[k]; j < f.s[k + 1]; ++j) col_block[(size_t)j] = k;
    }
    for (int64_t r = 0; r < m; ++r) {
        for (int64_t q = p.rp[(size_t)r]; q < p.rp[(size_t)r + 1]; ++q) {
            const int64_t i = pinv[(size_t)r], j = qinv[(size_t)p.ci[(size_t)q]];
            if (row_block[(size_t)i] > col_block[(size_t)j]) return "an entry below the blocks";
            // the coarse zeros: R2 has nothing in C1, C2; R3 and R4 nothing before C4
            if (i >= f.rr[1] && i < f.rr[2] && j < f.cc[2]) return "an entry in R2 x (C1 u C2)";
            if (i >= f.rr[2] && j < f.cc[3]) return "an entry in (R3 u R4) x (C1 .. C3)";
        }
    }
    // ---- every square block strongly connected: all of it reached from its first pair,
    // forwards and backwards ----
    const int64_t first = f.cc[1] > 0 ? 1 : 0;
    if (nb - first - (f.rr[3] < m ? 1 : 0) != f.square_blocks) return "square block count";
    for (int64_t k = first; k < first + f.square_blocks; ++k) {
        const int64_t size = f.r[k + 1] - f.r[k];
        if (size < 1 || f.s[k + 1] - f.s[k] != size) return "a square block is not square";
        for (int direction = 0; direction < 2; ++direction) {
            std::vector<char> seen((size_t)size, 0);
            std::vector<int64_t> stack{0};
            seen[0] = 1;
            int64_t count = 1;
            while (!stack.empty()) {
                const int64_t a = stack.back();
                stack.pop_back();
                for (int64_t b = 0; b < size; ++b) {
                    if (seen[(size_t)b]) continue;
                    // edge a -> b: row of pair a holds the column of pair b (or back)
                    const int64_t from = direction == 0 ? a : b, to = direction == 0 ? b : a;
                    if (!has_entry(p, f.p[f.r[k] + from], f.q[f.s[k] + to])) continue;
                    seen[(size_t)b] = 1;
                    ++count;
                    stack.push_back(b);
                }
            }
            if (count != size) return "a square block is not strongly connected";
        }
    }
    return "";
}

// What differs between the order of the square part's blocks in f and the documented one
// (empty when nothing does; call after block_form_faults found nothing): Tarjan's search in its
// textbook form (entry numbers, low links, a stack of open rows), from the square rows in
// increasing order and along each row's entries in storage order, an edge from row i to the
// row matched to a column of i's entries; the blocks in the reverse order of their completion,
// the rows within a block increasing.
inline std::string block_order_faults(const Pattern &p, const luprep_block_triangular &f) {
    const int64_t m = p.m;
    std::vector<int64_t> pair_row((size_t)p.n, -1);  // square column -> its matched row
    for (int64_t k = f.rr[1]; k < f.rr[2]; ++k)
        pair_row[(size_t)f.q[f.cc[2] + k - f.rr[1]]] = f.p[k];
    std::vector<char> square((size_t)m, 0);
    for (int64_t k = f.rr[1]; k < f.rr[2]; ++k) square[(size_t)f.p[k]] = 1;
    std::vector<int64_t> index((size_t)m, -1), lowlink((size_t)m, 0);
    std::vector<char> on_stack((size_t)m, 0);
    std::vector<int64_t> open;                          // Tarjan's stack
    std::vector<std::pair<int64_t, int64_t>> frames;    // row, next entry
    std::vector<std::vector<int64_t>> completed;
    int64_t counter = 0;
    const auto enter = [&](int64_t v) {
        index[(size_t)v] = lowlink[(size_t)v] = counter++;
        open.push_back(v);
        on_stack[(size_t)v] = 1;
        frames.emplace_back(v, p.rp[(size_t)v]);
    };
    for (int64_t root = 0; root < m; ++root) {
        if (!square[(size_t)root] || index[(size_t)root] >= 0) continue;
        enter(root);
        while (!frames.empty()) {
            const int64_t v = frames.back().first;
            int64_t &next = frames.back().second;
            if (next < p.rp[(size_t)v + 1]) {
                const int64_t w = pair_row[(size_t)p.ci[(size_t)next++]];
                if (w < 0) continue;  // a column outside the square part
                if (index[(size_t)w] < 0) {
                    enter(w);
                } else if (on_stack[(size_t)w]) {
                    lowlink[(size_t)v] = std::min(lowlink[(size_t)v], index[(size_t)w]);
                }
                continue;
            }
            frames.pop_back();
            if (!frames.empty()) {
                const int64_t u = frames.back().first;
                lowlink[(size_t)u] = std::min(lowlink[(size_t)u], lowlink[(size_t)v]);
            }
            if (lowlink[(size_t)v] != index[(size_t)v]) continue;
            std::vector<int64_t> component;
            int64_t w;
            do {
                w = open.back();
                open.pop_back();
                on_stack[(size_t)w] = 0;
                component.push_back(w);
            } while (w != v);
            std::sort(component.begin(), component.end());
            completed.push_back(component);
        }
    }
    if ((int64_t)completed.size() != f.square_blocks) return "square block count differs";
    const int64_t first = f.cc[1] > 0 ? 1 : 0;
    for (int64_t k = 0; k < f.square_blocks; ++k) {
        const std::vector<int64_t> &want = completed[completed.size() - 1 - (size_t)k];
        const int64_t b = first + k;
        if (f.r[b + 1] - f.r[b] != (int64_t)want.size())
            return "square block " + std::to_string(k + 1) + " has another size";
        for (size_t i = 0; i < want.size(); ++i)
            if (f.p[f.r[b] + (int64_t)i] != want[i])
                return "square block " + std::to_string(k + 1) + " holds other rows";
    }
    return "";
}

}  // namespace luprep_test

#endif  // LUPREP_TESTING_STRUCTURE_ORACLE_H
