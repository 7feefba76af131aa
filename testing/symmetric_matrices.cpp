// Symmetric test matrices (see symmetric_matrices.h).
#include "testing/symmetric_matrices.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace luprep_test {

CsrArrays symmetrize(const CsrArrays &A, bool skew) {
    // One record per stored entry, keyed by its pair (low, high); `below` = 1 for an entry
    // below the diagonal, so that sorting puts the one above first within a pair.
    struct Pair {
        int64_t low, high;
        int below;
        double value;
    };
    std::vector<Pair> pairs;
    pairs.reserve((size_t)A.nnz());
    for (int64_t i = 0; i < A.n; ++i) {
        for (int64_t p = A.row_pointers[i]; p < A.row_pointers[i + 1]; ++p) {
            const int64_t j = A.col_indices[p];
            pairs.push_back({std::min(i, j), std::max(i, j), i > j ? 1 : 0, A.values[p]});
        }
    }
    const auto key = [](const Pair &x) { return std::make_tuple(x.low, x.high, x.below); };
    std::sort(pairs.begin(), pairs.end(),
              [&](const Pair &x, const Pair &y) { return key(x) < key(y); });

    struct Entry {
        int64_t row, col;
        double value;
    };
    std::vector<Entry> entries;
    entries.reserve(2 * pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k) {
        const Pair &x = pairs[k];
        if (k > 0 && pairs[k - 1].low == x.low && pairs[k - 1].high == x.high) continue;
        entries.push_back({x.low, x.high, x.value});
        if (x.low != x.high) entries.push_back({x.high, x.low, skew ? -x.value : x.value});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &x, const Entry &y) {
        return x.row != y.row ? x.row < y.row : x.col < y.col;
    });

    CsrArrays S;
    S.n = A.n;
    S.row_pointers.assign((size_t)A.n + 1, 0);
    for (const Entry &e : entries) {
        ++S.row_pointers[(size_t)e.row + 1];
        S.col_indices.push_back(e.col);
        S.values.push_back(e.value);
    }
    for (int64_t i = 0; i < A.n; ++i) S.row_pointers[i + 1] += S.row_pointers[i];
    return S;
}

}  // namespace luprep_test
