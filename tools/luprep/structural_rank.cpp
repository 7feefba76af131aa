// The structural rank of a square matrix: the size of a largest matching of rows to columns on
// its pattern (every stored entry, or only those that are not zero). Depth-first augmenting paths
// with a look-ahead for a free column (the method of MC21 and of CSparse's cs_maxtrans), started
// from a matching that is already known, with an explicit stack instead of recursion.
#include <vector>

#include "tool.h"

namespace luprep_tool {
namespace {

constexpr int64_t kNone = -1;

bool in_row(const CSRMatrix &A, int64_t r, int64_t c, bool nonzero) {
    for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q)
        if (A.col_indices[q] == c) return !nonzero || A.csr_values[q] != 0.0;
    return false;
}

}  // namespace

int64_t structural_rank(const CSRMatrix &A, const int64_t *perm, bool nonzero,
                        const std::function<bool()> &interrupted) {
    const int64_t n = A.num_row;
    const int64_t *rp = A.row_pointers, *ci = A.col_indices;
    const double *value = A.csr_values;
    // An entry the search may use: every stored one, or only the nonzeros.
    const auto usable = [&](int64_t q) { return !nonzero || value[q] != 0.0; };
    std::vector<int64_t> column_of((size_t)n, kNone), row_of((size_t)n, kNone);
    int64_t rank = 0;
    for (int64_t r = 0; r < n; ++r) {  // the known matching, where it lies on the pattern
        const int64_t c = perm ? perm[r] : kNone;
        if (c < 0 || c >= n || row_of[(size_t)c] != kNone || !in_row(A, r, c, nonzero)) continue;
        column_of[(size_t)r] = c;
        row_of[(size_t)c] = r;
        ++rank;
    }
    if (rank == n) return rank;

    std::vector<int64_t> cheap(rp, rp + n);       // next entry of each row for the look-ahead
    std::vector<int64_t> next((size_t)n);         // next entry of each row for the search
    std::vector<int64_t> seen((size_t)n, kNone);  // column visited by the search from row seen
    std::vector<int64_t> rows((size_t)n + 1), columns((size_t)n + 1);  // the path so far
    for (int64_t k = 0; k < n; ++k) {
        if (column_of[(size_t)k] != kNone) continue;
        if (interrupted()) return -1;
        // Invariant: rows[0 .. top] is an alternating path from k; columns[t] leads from
        // rows[t] to rows[t + 1] = row_of[columns[t]].
        int64_t top = 0, free_column = kNone;
        rows[0] = k;
        bool arrived = true;
        while (top >= 0) {
            const int64_t i = rows[(size_t)top];
            if (arrived) {  // look for a free column of row i once per visit
                arrived = false;
                int64_t q = cheap[(size_t)i];
                while (q < rp[i + 1] && (row_of[(size_t)ci[q]] != kNone || !usable(q))) ++q;
                cheap[(size_t)i] = q < rp[i + 1] ? q + 1 : q;
                if (q < rp[i + 1]) {
                    free_column = ci[q];
                    columns[(size_t)top] = free_column;
                    break;
                }
                next[(size_t)i] = rp[i];
            }
            int64_t q = next[(size_t)i];
            while (q < rp[i + 1] && (seen[(size_t)ci[q]] == k || !usable(q))) ++q;
            if (q == rp[i + 1]) {  // row i leads nowhere new: back up
                next[(size_t)i] = q;
                --top;
                continue;
            }
            const int64_t c = ci[q];
            next[(size_t)i] = q + 1;
            seen[(size_t)c] = k;
            columns[(size_t)top] = c;
            rows[(size_t)++top] = row_of[(size_t)c];
            arrived = true;
        }
        if (free_column == kNone) continue;   // row k stays unmatched
        for (int64_t t = 0; t <= top; ++t) {  // flip the path
            column_of[(size_t)rows[(size_t)t]] = columns[(size_t)t];
            row_of[(size_t)columns[(size_t)t]] = rows[(size_t)t];
        }
        ++rank;
    }
    return rank;
}

}  // namespace luprep_tool
