// The coarse Dulmage-Mendelsohn decomposition under a maximum matching: alternating
// breadth-first searches from the unmatched columns and from the unmatched rows.
//
// From an unmatched column, an alternating path goes to any row with an entry in it, then to
// that row's matched column, and on. Every row reached is matched (else the path would augment
// the matching, which is maximum): the rows and columns reached form the under-determined part.
// From an unmatched row a path goes to any column of its entries, then to that column's matched
// row: what is reached forms the over-determined part. The two are disjoint (a row in both would
// join an unmatched column to an unmatched row by an augmenting path), and what neither reaches
// is the square part, perfectly matched among itself.
#include "base/debug_assert.h"
#include "preprocess/structure_internal.h"

namespace luprep::detail::structure {
namespace {

// Marks the under-determined part: from every unmatched column over the transpose.
void mark_underdetermined(const Pattern &A, const int64_t *row_match,
                          const int64_t *col_match, CoarseParts &parts) {
    Array<int64_t> cp, rows;
    transpose(A, cp, rows);
    Array<int64_t> queue;  // columns whose rows are still to be read
    queue.reserve((size_t)A.n);
    for (int64_t c = 0; c < A.n; ++c) {
        if (col_match[c] != kUnmatched) continue;
        parts.col_part[(size_t)c] = kUnderdetermined;
        queue.push_back(c);
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int64_t c = queue[head];
        for (int64_t q = cp[(size_t)c]; q < cp[(size_t)c + 1]; ++q) {
            const int64_t r = rows[(size_t)q];
            if (parts.row_part[(size_t)r] == kUnderdetermined) continue;
            const int64_t partner = row_match[r];
            LUPREP_ASSERT(partner != kUnmatched);  // the matching is maximum
            parts.row_part[(size_t)r] = kUnderdetermined;
            parts.col_part[(size_t)partner] = kUnderdetermined;
            queue.push_back(partner);
        }
    }
}

// Marks the over-determined part: from every unmatched row over the rows.
void mark_overdetermined(const Pattern &A, const int64_t *row_match,
                         const int64_t *col_match, CoarseParts &parts) {
    Array<int64_t> queue;  // rows whose entries are still to be read
    for (int64_t r = 0; r < A.m; ++r) {
        if (row_match[r] != kUnmatched) continue;
        parts.row_part[(size_t)r] = kOverdetermined;
        queue.push_back(r);
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int64_t r = queue[head];
        for (int64_t q = A.rp[r]; q < A.rp[r + 1]; ++q) {
            const int64_t c = A.ci[q];
            if (parts.col_part[(size_t)c] == kOverdetermined) continue;
            const int64_t partner = col_match[c];
            LUPREP_ASSERT(partner != kUnmatched);  // the matching is maximum
            LUPREP_ASSERT(parts.row_part[(size_t)partner] == kSquare);
            parts.col_part[(size_t)c] = kOverdetermined;
            parts.row_part[(size_t)partner] = kOverdetermined;
            queue.push_back(partner);
        }
    }
}

}  // namespace

void coarse_decomposition(const Pattern &A, const int64_t *row_match,
                          const int64_t *col_match, int64_t size, CoarseParts &parts) {
    parts.row_part.assign((size_t)A.m, kSquare);
    parts.col_part.assign((size_t)A.n, kSquare);
    if (size < A.n) mark_underdetermined(A, row_match, col_match, parts);  // a free column
    if (size < A.m) mark_overdetermined(A, row_match, col_match, parts);   // a free row
}

}  // namespace luprep::detail::structure
