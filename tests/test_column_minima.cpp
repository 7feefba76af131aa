// The ways of finding the column minima (column_minima.h) change only where and how fast the
// minima are found: forced one way or another, every family, ties that row order decides, long
// unsorted rows and a singular matrix, on one thread and on four, give the outputs of the way
// the input chooses, bit for bit; and the input's choice is the one each way is meant for.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <luprep/luprep.h>

#include "base/run_control.h"
#include "preprocess/column_minima.h"
#include "preprocess/workspace.h"
#include "testing/generators.h"
#include "testing/pivot_fixture.h"

namespace {

using luprep::detail::MinimaWay;
using luprep_test::CsrArrays;
using luprep_test::Family;
using luprep_test::PivotResult;

luprep_options with_threads(int threads) {
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = threads;
    return options;
}

PivotResult pivot(const CsrArrays &a, int threads) {
    const luprep_options options = with_threads(threads);
    return luprep_test::pivot(a.view(), &options);
}

// Restores the choice from the input when a test ends, passed or not.
struct ForcedWay {
    explicit ForcedWay(MinimaWay way) { luprep::detail::force_minima_way((int)way); }
    ~ForcedWay() { luprep::detail::force_minima_way(-1); }
};

constexpr MinimaWay kWays[] = {MinimaWay::wide, MinimaWay::threaded_words,
                               MinimaWay::in_transform, MinimaWay::in_transform_records,
                               MinimaWay::in_transform_shared};

const char *way_name(MinimaWay way) {
    switch (way) {
        case MinimaWay::wide:
            return "wide";
        case MinimaWay::threaded_words:
            return "threaded words";
        case MinimaWay::in_transform:
            return "in the transform";
        case MinimaWay::in_transform_records:
            return "in the transform, in records";
        default:
            return "in the transform, in shared records";
    }
}

using luprep_test::arrow;

// Every 50th row holds 40 columns in decreasing order at a few distinct values (ties inside a
// row and across rows), the others their diagonal and one more column; the last two rows hold
// only column 0, so the matching is incomplete.
CsrArrays unsorted_singular(int64_t n) {
    CsrArrays a;
    a.n = n;
    for (int64_t i = 0; i < n; ++i) {
        if (i >= n - 2) {
            a.col_indices.push_back(0);
            a.values.push_back(0.5);
        } else if (i % 50 == 0) {
            for (int64_t k = 0; k < 40; ++k) {
                a.col_indices.push_back((i + 39 - k) % n);
                a.values.push_back(1.0 + (double)(k % 3));
            }
        } else {
            a.col_indices.push_back(i);
            a.values.push_back(2.0 + (double)(i % 3));
            if ((i * 7 + 3) % n != i) {
                a.col_indices.push_back((i * 7 + 3) % n);
                a.values.push_back(1.5);
            }
        }
        a.row_pointers.push_back((int64_t)a.col_indices.size());
    }
    return a;
}

TEST(ColumnMinima, EveryWayGivesTheBitsOfTheChosenOne) {
    std::vector<std::pair<std::string, CsrArrays>> list;
    for (const Family family : luprep_test::kAllFamilies) {
        list.emplace_back(luprep_test::family_name(family), luprep_test::generate(family, 3000, 9));
    }
    // More columns than a core's cache keeps minima for: the minima are fetched ahead.
    list.emplace_back("dominant, fetched ahead",
                      luprep_test::generate(Family::dominant_diagonal, 70000, 11));
    list.emplace_back("all equal, fetched ahead",
                      luprep_test::generate(Family::all_equal, 70000, 12));
    // Small enough for the working arrays to share one block.
    list.emplace_back("tiny", luprep_test::generate(Family::all_equal, 60, 13));
    list.emplace_back("arrow", arrow(5000));
    // A row longer than the input's choice gives shared records (forced to them all the same).
    list.emplace_back("long arrow", arrow(20000));
    list.emplace_back("unsorted, singular", unsorted_singular(4000));
    for (const auto &[name, a] : list) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(name + ", " + std::to_string(threads) + " threads");
            const PivotResult chosen = pivot(a, threads);
            ASSERT_EQ(chosen.status, LUPREP_OK) << chosen.message;
            for (const MinimaWay way : kWays) {
                SCOPED_TRACE(way_name(way));
                const ForcedWay forced(way);
                EXPECT_TRUE(luprep_test::same_outputs(pivot(a, threads), chosen));
            }
        }
    }
}

// A bad entry is reported as on one thread whichever way lowers the minima on the way (the
// minima then found are never used), in a long row and in a short one after it.
TEST(ColumnMinima, EveryWayReportsTheFirstBadEntry) {
    CsrArrays long_row = arrow(20000);
    long_row.col_indices[19000] = 20000;  // row 0, column out of range
    CsrArrays later = arrow(20000);
    later.values[(size_t)later.row_pointers[15000]] = std::nan("");  // row 15000
    for (const CsrArrays *a : {&long_row, &later}) {
        const PivotResult want = pivot(*a, 1);
        ASSERT_NE(want.status, LUPREP_OK);
        for (const int threads : {1, 4}) {
            for (const MinimaWay way : kWays) {
                SCOPED_TRACE(std::string(way_name(way)) + ", " + std::to_string(threads) +
                             " threads");
                const ForcedWay forced(way);
                const PivotResult got = pivot(*a, threads);
                EXPECT_EQ(got.status, want.status);
                EXPECT_EQ(got.message, want.message);
            }
        }
    }
}

// The way the input picks, for the sizes and thread counts the thread tests rely on.
TEST(ColumnMinima, EachInputTakesTheWayMeantForIt) {
    const CsrArrays large = luprep_test::generate(Family::dominant_diagonal, 270000, 4);
    const CsrArrays small = luprep_test::generate(Family::dominant_diagonal, 3000, 4);
    const CsrArrays dense = arrow(300000);  // row 0 holds every column
    CsrArrays sparse_rows;  // 300,000 rows, only every fourth one holds an entry
    sparse_rows.n = 300000;
    for (int64_t i = 0; i < sparse_rows.n; ++i) {
        if (i % 4 == 0) {
            sparse_rows.col_indices.push_back(i);
            sparse_rows.values.push_back(2.0);
        }
        sparse_rows.row_pointers.push_back((int64_t)sparse_rows.col_indices.size());
    }
    const struct {
        const char *what;
        const CsrArrays *a;
        int threads;
        MinimaWay way;
    } cases[] = {
        {"one thread, columns beyond the cache", &large, 1, MinimaWay::in_transform_records},
        {"four threads, many entries", &large, 4, MinimaWay::in_transform_shared},
        {"four threads, many entries, dense rows", &dense, 4, MinimaWay::threaded_words},
        {"one thread, few columns", &small, 1, MinimaWay::in_transform},
        {"default threads, few entries", &small, 0, MinimaWay::in_transform},
        {"few entries, many columns on several threads", &sparse_rows, 0,
         MinimaWay::in_transform},
    };
    for (const auto &c : cases) {
        const luprep_options options = with_threads(c.threads);
        luprep::detail::RunControl control(&options);
        luprep::detail::Workspace w;
        w.n = c.a->n;
        w.nnz = c.a->nnz();
        w.Ap = c.a->row_pointers.data();
        w.control = &control;
        if (c.threads != 1 && control.threads_for(w.n) == 1) continue;  // one processor
        EXPECT_EQ(way_name(luprep::detail::choose_minima_way(w)), std::string(way_name(c.way)))
            << c.what;
    }
}

}  // namespace
