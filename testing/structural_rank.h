// Size of a maximum matching of a sparse pattern, the oracle for the size of the matching that
// static pivoting returns. Shared by the property tests and the static pivoting fuzz target.
#ifndef LUPREP_TESTING_STRUCTURAL_RANK_H
#define LUPREP_TESTING_STRUCTURAL_RANK_H

#include <cstdint>
#include <vector>

namespace luprep_test {

// Rows 0 .. n-1 of the pattern hold the columns ai[ap[r] .. ap[r+1]-1], each in 0 .. n-1.
// Kuhn's augmenting paths, depth first with an explicit stack: O(n * nnz).
inline int64_t structural_rank(int64_t n, const int64_t *ap, const int64_t *ai) {
    std::vector<int64_t> row_of_col(n, -1), col_of_row(n, -1);
    int64_t rank = 0;
    for (int64_t root = 0; root < n; ++root) {
        std::vector<int64_t> reached_from(n, -1);  // per column: the row whose entry reached it
        std::vector<int64_t> stack{root};
        int64_t free_col = -1;
        while (!stack.empty() && free_col < 0) {
            const int64_t r = stack.back();
            stack.pop_back();
            for (int64_t k = ap[r]; k < ap[r + 1] && free_col < 0; ++k) {
                const int64_t c = ai[k];
                if (reached_from[c] >= 0) continue;
                reached_from[c] = r;
                if (row_of_col[c] < 0) {
                    free_col = c;
                } else {
                    stack.push_back(row_of_col[c]);
                }
            }
        }
        if (free_col < 0) continue;
        ++rank;
        for (int64_t c = free_col; c >= 0;) {  // flip the path back to the root
            const int64_t r = reached_from[c];
            const int64_t previous = col_of_row[r];
            row_of_col[c] = r;
            col_of_row[r] = c;
            c = previous;
        }
    }
    return rank;
}

}  // namespace luprep_test

#endif  // LUPREP_TESTING_STRUCTURAL_RANK_H
