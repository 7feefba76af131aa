// The search's ways of relaxing rows (search_relax.h) change only its speed: forced one way or
// the other, every family (at a size whose records fit a core's cache and at one whose records
// do not), both index widths and one or several threads give the outputs of the way the input
// chooses, bit for bit; and the choice itself depends on the input only.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <luprep/luprep.h>

#include "preprocess/search_relax.h"
#include "preprocess/workspace.h"
#include "testing/generators.h"
#include "testing/pivot_fixture.h"

namespace {

using luprep::detail::force_relax_way;
using luprep::detail::RelaxWay;
using luprep_test::CsrArrays;
using luprep_test::Family;
using luprep_test::PivotResult;

// The outputs of luprep_pivot with a thread count and an index width of the search state.
PivotResult pivot(const CsrArrays &a, int threads, int index_width) {
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = threads;
    options.index_width = index_width;
    return luprep_test::pivot(a.view(), &options);
}

// Equal bits, so that -0.0 and NaN count.
bool same_bits(const std::vector<double> &x, const std::vector<double> &y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

void expect_same(const PivotResult &got, const PivotResult &want) {
    ASSERT_EQ(got.status, want.status);
    EXPECT_EQ(got.stats.finished_columns, want.stats.finished_columns);
    EXPECT_TRUE(got.perm == want.perm) << "perm differs";
    EXPECT_TRUE(got.iperm == want.iperm) << "iperm differs";
    EXPECT_TRUE(same_bits(got.row_scale, want.row_scale)) << "row_scale differs";
    EXPECT_TRUE(same_bits(got.col_scale, want.col_scale)) << "col_scale differs";
}

// Restores the choice from the input when a test ends, passed or not.
struct ForcedWay {
    explicit ForcedWay(RelaxWay way) { force_relax_way((int)way); }
    ~ForcedWay() { force_relax_way(-1); }
};

// Sizes: records in cache (about 2000 columns) and beyond it (32-bit records take 32 bytes, so
// 40000 columns are 1.25 MiB).
const int64_t kSizes[] = {2000, 40000};

TEST(SearchWays, EveryWayGivesTheBitsOfTheChosenOne) {
    for (const Family family : luprep_test::kAllFamilies) {
        for (const int64_t n : kSizes) {
            const CsrArrays a = luprep_test::generate(family, n, 20240611 + (uint64_t)n);
            for (const int index_width : {0, 64}) {
                for (const int threads : {1, 4}) {
                    SCOPED_TRACE(std::string(luprep_test::family_name(family)) +
                                 " n=" + std::to_string(a.n) +
                                 " index_width=" + std::to_string(index_width) +
                                 " threads=" + std::to_string(threads));
                    const PivotResult chosen = pivot(a, threads, index_width);
                    ASSERT_EQ(chosen.status, LUPREP_OK);
                    for (const RelaxWay way : {RelaxWay::one_entry, RelaxWay::by_lanes}) {
                        SCOPED_TRACE(way == RelaxWay::by_lanes ? "by lanes" : "one entry");
                        const ForcedWay forced(way);
                        expect_same(pivot(a, threads, index_width), chosen);
                    }
                }
            }
        }
    }
}

// The choice reads the pattern only: records in cache take one entry at a time; beyond the
// cache a banded pattern (a grid, the layers) does too, and so do rows that mostly hold more
// than one pass of lanes (the circuit's, which all meet its dense columns); a scattered one of
// short rows (random columns) takes lanes.
TEST(SearchWays, ChoiceFollowsThePattern) {
    struct Case {
        Family family;
        int64_t n;
        RelaxWay want;
    };
    const Case cases[] = {{Family::wide_range, 2000, RelaxWay::one_entry},
                          {Family::wide_range, 100000, RelaxWay::by_lanes},
                          {Family::grid2d, 100000, RelaxWay::one_entry},
                          {Family::grid3d, 100000, RelaxWay::one_entry},
                          {Family::layered, 100000, RelaxWay::one_entry},
                          {Family::circuit, 100000, RelaxWay::one_entry},
                          {Family::all_equal, 100000, RelaxWay::by_lanes}};
    for (const Case &c : cases) {
        const CsrArrays a = luprep_test::generate(c.family, c.n, 7);
        luprep::detail::Workspace w;
        w.n = a.n;
        w.nnz = (int64_t)a.col_indices.size();
        w.Ap = a.row_pointers.data();
        w.Ai = a.col_indices.data();
        SCOPED_TRACE(std::string(luprep_test::family_name(c.family)) + " n=" +
                     std::to_string(a.n));
        EXPECT_EQ(luprep::detail::choose_relax_way(w, 32), c.want);
    }
}

}  // namespace
