// Pivots of the symmetric form: the cycles and chains of the matching cut into 2x2 pivots
// (matched pairs) and 1x1 pivots, laid out as <luprep/symmetric.h> describes.
#include "preprocess/symmetric_internal.h"

namespace luprep::detail {
namespace {

constexpr int64_t kUnvisited = -2;  // partner[i]: not yet given a pivot
constexpr int64_t kSingle = -1;     // partner[i]: a 1x1 pivot

// Follows the matching from `start` (i -> perm[i]), pairing each index with its successor,
// until the walk comes back to an index already given a pivot (a closed cycle) or reaches a
// row that is unmatched (the end of a chain). An index whose successor is taken or missing is
// left as a 1x1 pivot: the last index of an odd cycle or chain, or a fixed point.
void cut_walk(const int64_t *perm, int64_t *partner, int64_t start) {
    int64_t a = start;
    while (a >= 0 && partner[a] == kUnvisited) {
        const int64_t b = perm[a];
        if (b < 0 || b == a || partner[b] != kUnvisited) {
            partner[a] = kSingle;
            return;
        }
        partner[a] = b;
        partner[b] = a;
        a = perm[b];
    }
}

}  // namespace

void symmetric_pivots(int64_t n, const int64_t *perm, const int64_t *iperm, int64_t *pivots,
                      int64_t *partner, int64_t *num_1x1, int64_t *num_2x2) {
    for (int64_t i = 0; i < n; ++i) partner[i] = kUnvisited;
    // Chains of a partial matching start where a matched row's own column is unmatched; they
    // go first, so that the cycle walks below start only on indices that lie on cycles.
    for (int64_t i = 0; i < n; ++i) {
        const bool column_matched = perm[iperm[i]] == i;
        if (perm[i] >= 0 && !column_matched) cut_walk(perm, partner, i);
    }
    // Cycles, each walked from its smallest index; what is left has neither row nor column
    // matched and is a 1x1 pivot.
    for (int64_t i = 0; i < n; ++i) {
        if (partner[i] == kUnvisited) cut_walk(perm, partner, i);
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
