// Pivots of the symmetric form: the cycles and chains of the matching cut into 2x2 pivots
// (matched pairs) and 1x1 pivots, laid out as <luprep/symmetric.h> describes.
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
// until the walk comes back to an index already given a pivot (a closed cycle) or reaches a
// row that is unmatched (the end of a chain). An index whose successor is taken or missing is
// left as a 1x1 pivot: the last index of an odd cycle or chain, or a fixed point.
void cut_walk(const int64_t *perm, int64_t *partner, int64_t start) {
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

}  // namespace

void symmetric_pivots(int64_t n, const int64_t *perm, int64_t *iperm_then_partner, bool complete,
                      int64_t *pivots, int64_t *num_1x1, int64_t *num_2x2) {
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
            if (partner[i] == kChainStart) cut_walk(perm, partner, i);
        }
    }
    // Cycles, each walked from its smallest index; what is left has neither row nor column
    // matched and is a 1x1 pivot.
    for (int64_t i = 0; i < n; ++i) {
        if (unvisited(partner[i])) cut_walk(perm, partner, i);
    }

    int64_t pairs = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (partner[i] > i) {
            pivots[2 * pairs] = i;
            pivots[2 * pairs + 1] = partner[i];
            ++pairs;
        }
    }
    int64_t t = 2 * pairs;
    for (int64_t i = 0; i < n; ++i) {
        if (partner[i] == kSingle) pivots[t++] = i;
    }
    *num_2x2 = pairs;
    *num_1x1 = n - 2 * pairs;
}

}  // namespace luprep::detail
