// Pivots of the symmetric form: the cycles and chains of the matching cut into 2x2 pivots
// (matched pairs) and 1x1 pivots, laid out as <luprep/symmetric.h> describes.
#include <cmath>
#include <vector>

#include "preprocess/symmetric_internal.h"

namespace luprep::detail {
namespace {

// partner[i] during the walks: the other index of i's 2x2 pivot, or one of these.
constexpr int64_t kSingle = -1;      // a 1x1 pivot
constexpr int64_t kUnvisited = -2;   // no pivot yet
constexpr int64_t kChainStart = -3;  // no pivot yet; a matched row whose column is unmatched

inline bool unvisited(int64_t state) {
    return state < kSingle;
}

// Follows the matching from `start` (i -> perm[i]), pairing each index with its successor,
// until it reaches a row that is unmatched (the end of a chain). An index whose successor is
// missing is left as a 1x1 pivot: the last index of an odd chain.
void cut_chain(const int64_t *perm, int64_t *partner, int64_t start) {
    int64_t a = start;
    while (a >= 0 && unvisited(partner[a])) {
        const int64_t b = perm[a];
        if (b < 0 || b == a || !unvisited(partner[b])) {
            partner[a] = kSingle;
            return;
        }
        partner[a] = b;
        partner[b] = a;
        a = perm[b];
    }
}

// a_ii of every index (0 when it is not stored). A row holds column i at most once.
std::vector<double> diagonal_of(const CSRMatrix &S) {
    std::vector<double> diagonal((size_t)S.num_row, 0.0);
    for (int64_t i = 0; i < S.num_row; ++i) {
        for (int64_t p = S.row_pointers[i]; p < S.row_pointers[i + 1]; ++p) {
            if (S.col_indices[p] == i) diagonal[(size_t)i] = S.csr_values[p];
        }
    }
    return diagonal;
}

// Position in `cycle` of its 1x1 pivot when the cycle is odd: the index with the largest scaled
// diagonal magnitude |d_i a_ii d_i| among those whose a_ii is not zero, the first such in the
// cycle's order on a tie; the last position when every a_ii is zero.
size_t single_of_odd_cycle(const std::vector<int64_t> &cycle, const std::vector<double> &diagonal,
                           const double *scale) {
    size_t best = cycle.size() - 1;
    double best_magnitude = -1;
    for (size_t m = 0; m < cycle.size(); ++m) {
        const auto i = (size_t)cycle[m];
        if (diagonal[i] == 0) continue;
        const double magnitude = scale[i] * std::fabs(diagonal[i]) * scale[i];
        if (magnitude > best_magnitude) {
            best = m;
            best_magnitude = magnitude;
        }
    }
    return best;
}

// Collects the cycle of the matching through `start` (walked from `start`, i -> perm[i]) and
// cuts it: an even cycle into the pairs (c0, c1), (c2, c3), ...; an odd one leaves its 1x1
// pivot c_m (single_of_odd_cycle) and pairs the others from c_m+1 on, around the cycle, so
// that every pair is an index and its successor, a matched entry.
void cut_cycle(const int64_t *perm, int64_t *partner, int64_t start,
               const std::vector<double> &diagonal, const double *scale,
               std::vector<int64_t> &cycle) {
    cycle.clear();
    for (int64_t a = start; a >= 0 && unvisited(partner[a]); a = perm[a]) {
        partner[a] = kSingle;  // taken; the cut below gives the final state
        cycle.push_back(a);
    }
    const size_t k = cycle.size();
    const size_t single = k % 2 == 1 ? single_of_odd_cycle(cycle, diagonal, scale) : k - 1;
    const size_t first = k % 2 == 1 ? single + 1 : 0;
    for (size_t t = 0; t + 1 < k; t += 2) {
        const int64_t a = cycle[(first + t) % k], b = cycle[(first + t + 1) % k];
        partner[a] = b;
        partner[b] = a;
    }
}

}  // namespace

void symmetric_pivots(const CSRMatrix &S, const double *scale, const int64_t *perm,
                      int64_t *iperm_then_partner, bool complete, int64_t *pivots,
                      int64_t *num_1x1, int64_t *num_2x2, int64_t *num_1x1_zero_diagonal) {
    const int64_t n = S.num_row;
    const std::vector<double> diagonal = diagonal_of(S);
    // iperm[i] is read once, at i, before partner[i] takes its place.
    int64_t *partner = iperm_then_partner;
    if (complete) {
        for (int64_t i = 0; i < n; ++i) partner[i] = kUnvisited;
    } else {
        for (int64_t i = 0; i < n; ++i) {
            const bool column_matched = perm[iperm_then_partner[i]] == i;
            partner[i] = perm[i] >= 0 && !column_matched ? kChainStart : kUnvisited;
        }
        // Chains go first, so that the cycle walks below start only on indices of cycles.
        for (int64_t i = 0; i < n; ++i) {
            if (partner[i] == kChainStart) cut_chain(perm, partner, i);
        }
    }
    // Cycles, each walked from its smallest index; what is left has neither row nor column
    // matched and is a 1x1 pivot.
    std::vector<int64_t> cycle;
    for (int64_t i = 0; i < n; ++i) {
        if (!unvisited(partner[i])) continue;
        if (perm[i] < 0) {
            partner[i] = kSingle;
        } else {
            cut_cycle(perm, partner, i, diagonal, scale, cycle);
        }
    }

    int64_t pairs = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (partner[i] > i) {
            pivots[2 * pairs] = i;
            pivots[2 * pairs + 1] = partner[i];
            ++pairs;
        }
    }
    int64_t t = 2 * pairs, zero_diagonal = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (partner[i] != kSingle) continue;
        pivots[t++] = i;
        if (diagonal[(size_t)i] == 0) ++zero_diagonal;
    }
    *num_2x2 = pairs;
    *num_1x1 = n - 2 * pairs;
    *num_1x1_zero_diagonal = zero_diagonal;
}

}  // namespace luprep::detail
