// The choice of the search's way of relaxing rows, from the input (see search_relax.h).
#include "preprocess/search_relax.h"

#include <atomic>

#include "preprocess/workspace.h"

namespace luprep::detail {
namespace {

std::atomic<int> forced_way{-1};

// Rows sampled at an even stride for the pattern's spread.
constexpr int64_t kSampledRows = 1024;
// An entry lies near the diagonal when its column is within this many columns of its row: the
// records a banded search walks then stay within a few hundred KiB.
constexpr int64_t kNearColumns = (int64_t)1 << 12;

// What the sampled rows (kSampledRows at an even stride) say of the pattern: whether most of
// their entries lie within kNearColumns of the diagonal, and whether most of the rows hold more
// entries than one pass of lanes tests.
struct SampledPattern {
    bool banded;
    bool long_rows;
};

SampledPattern sample_pattern(const Workspace &w) {
    const int64_t stride = w.n > kSampledRows ? w.n / kSampledRows : 1;
    int64_t near = 0, far = 0, long_rows = 0, rows = 0;
    for (int64_t row = 0; row < w.n; row += stride) {
        for (int64_t j = w.Ap[row]; j < w.Ap[row + 1]; ++j) {
            const int64_t offset = w.Ai[j] - row;
            if (offset <= kNearColumns && offset >= -kNearColumns) {
                ++near;
            } else {
                ++far;
            }
        }
        long_rows += w.Ap[row + 1] - w.Ap[row] > kLanes ? 1 : 0;
        ++rows;
    }
    return {near >= far, 2 * long_rows > rows};
}

}  // namespace

RelaxWay choose_relax_way(const Workspace &w, int64_t record_bytes) {
    const int forced = forced_way.load(std::memory_order_relaxed);
    if (forced >= 0) return forced == 1 ? RelaxWay::by_lanes : RelaxWay::one_entry;
    if (w.n * record_bytes <= kCachedRecordsBytes) return RelaxWay::one_entry;
    const SampledPattern pattern = sample_pattern(w);
    return pattern.banded || pattern.long_rows ? RelaxWay::one_entry : RelaxWay::by_lanes;
}

void force_relax_way(int way) {
    forced_way.store(way == 0 || way == 1 ? way : -1, std::memory_order_relaxed);
}

}  // namespace luprep::detail
