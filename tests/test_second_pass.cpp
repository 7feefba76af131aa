// The second pass of the initial matching on several threads tries the rows of a block ahead and
// skips those whose try surely fails; which blocks are tried ahead changes only its speed. Tried
// ahead in every block or in none, on matrices where most rows fail (dense rows and columns),
// where most match (all values equal), in between, and where the pass leaves rows unmatched,
// every call gives the bits of one thread.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <luprep/luprep.h>

#include "preprocess/workspace.h"
#include "testing/generators.h"
#include "testing/pivot_fixture.h"

namespace {

using luprep_test::CsrArrays;
using luprep_test::Family;
using luprep_test::PivotResult;

PivotResult pivot(const CsrArrays &a, int threads) {
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = threads;
    return luprep_test::pivot(a.view(), &options);
}

// Restores the rule from the input when a test ends, passed or not.
struct ForcedTries {
    explicit ForcedTries(int tries) { luprep::detail::force_second_pass_tries(tries); }
    ~ForcedTries() { luprep::detail::force_second_pass_tries(-1); }
};

TEST(SecondPass, TriesAheadInEveryBlockOrNoneGiveTheBitsOfOneThread) {
    // 70,000 rows are five blocks (4,096 rows, then twice as many each time).
    const std::pair<const char *, CsrArrays> list[] = {
        {"circuit", luprep_test::generate(Family::circuit, 70000, 21)},
        {"all equal", luprep_test::generate(Family::all_equal, 70000, 22)},
        {"wide range", luprep_test::generate(Family::wide_range, 70000, 23)},
        {"2-D grid", luprep_test::generate(Family::grid2d, 70000, 24)},
        {"arrow", luprep_test::arrow(70000)}};
    for (const auto &[name, a] : list) {
        const PivotResult one = pivot(a, 1);
        ASSERT_EQ(one.status, LUPREP_OK) << name;
        for (const int tries : {0, 1}) {
            const ForcedTries forced(tries);
            EXPECT_TRUE(luprep_test::same_outputs(pivot(a, 4), one))
                << name << (tries == 1 ? ", every block tried ahead" : ", no block tried ahead");
        }
    }
}

}  // namespace
