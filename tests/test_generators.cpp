// The benchmark matrix families at small sizes: every matrix is one static pivoting accepts,
// the same seed gives the same bytes, and each family does to static pivoting what it is meant
// to (checked on the statistics record of a call).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include <luprep/pivoting.h>

#include "testing/generators.h"
#include "testing/pivot_fixture.h"
#include "testing/random_stream.h"

namespace {

using luprep_test::CsrArrays;
using luprep_test::Family;
using luprep_test::generate;
using luprep_test::kAllFamilies;
using luprep_test::PivotResult;

constexpr uint64_t kSeed = 7;

// Static pivoting of a; the call must succeed.
PivotResult pivot(const CsrArrays &a) {
    PivotResult run = luprep_test::pivot(a.view());
    EXPECT_EQ(run.status, LUPREP_OK) << run.message;
    return run;
}

bool every_row_matched(const PivotResult &run) {
    return run.status == LUPREP_OK &&
           std::all_of(run.perm.begin(), run.perm.end(), [](int64_t c) { return c >= 0; });
}

bool has_entry(const CsrArrays &a, int64_t row, int64_t col) {
    for (int64_t j = a.row_pointers[row]; j < a.row_pointers[row + 1]; ++j) {
        if (a.col_indices[j] == col) return true;
    }
    return false;
}

// Every family at the smallest orders and a few ordinary ones: well-formed arrays, rows sorted by
// column without repeats, finite values, a nonzero in every row, and a complete matching.
TEST(Generators, EveryMatrixIsAValidNonsingularInput) {
    for (Family family : kAllFamilies) {
        for (int64_t n : {1, 2, 3, 5, 8, 64, 300}) {
            SCOPED_TRACE(std::string(luprep_test::family_name(family)) + " n=" +
                         std::to_string(n));
            const CsrArrays a = generate(family, n, kSeed);
            ASSERT_GE(a.n, 1);
            ASSERT_EQ((int64_t)a.row_pointers.size(), a.n + 1);
            ASSERT_EQ(a.row_pointers.front(), 0);
            ASSERT_EQ(a.row_pointers.back(), a.nnz());
            ASSERT_EQ(a.values.size(), a.col_indices.size());
            for (int64_t i = 0; i < a.n; ++i) {
                ASSERT_LT(a.row_pointers[i], a.row_pointers[i + 1]) << "row " << i;
                bool nonzero = false;
                for (int64_t j = a.row_pointers[i]; j < a.row_pointers[i + 1]; ++j) {
                    ASSERT_GE(a.col_indices[j], 0);
                    ASSERT_LT(a.col_indices[j], a.n);
                    if (j > a.row_pointers[i]) {
                        ASSERT_LT(a.col_indices[j - 1], a.col_indices[j]);
                    }
                    ASSERT_TRUE(std::isfinite(a.values[j]));
                    nonzero |= a.values[j] != 0;
                }
                ASSERT_TRUE(nonzero) << "row " << i;
            }
            EXPECT_TRUE(every_row_matched(pivot(a)));
        }
    }
}

TEST(Generators, SameSeedSameBytesOtherSeedOtherMatrix) {
    for (Family family : kAllFamilies) {
        SCOPED_TRACE(luprep_test::family_name(family));
        const CsrArrays a = generate(family, 500, kSeed), b = generate(family, 500, kSeed);
        EXPECT_EQ(a.row_pointers, b.row_pointers);
        EXPECT_EQ(a.col_indices, b.col_indices);
        EXPECT_EQ(a.values, b.values);  // bitwise for finite values
        if (family == Family::all_equal) continue;  // its values are all 1 whatever the seed
        const CsrArrays c = generate(family, 500, kSeed + 1);
        EXPECT_NE(a.values, c.values);
    }
}

// The stream is SplitMix64 exactly: its first outputs for two seeds, as published with the
// algorithm's reference code (and computed again from its definition).
TEST(Generators, RandomStreamIsSplitMix64) {
    struct Published {
        uint64_t seed;
        std::vector<uint64_t> outputs;
    };
    const Published published[] = {
        {0,
         {0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL, 0x06C45D188009454FULL,
          0xF88BB8A8724C81ECULL}},
        {1234567,
         {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
          4593380528125082431ULL, 16408922859458223821ULL}},
    };
    for (const Published &p : published) {
        luprep_test::SplitMix64 stream(p.seed);
        for (size_t k = 0; k < p.outputs.size(); ++k) {
            EXPECT_EQ(stream.next(), p.outputs[k]) << "seed " << p.seed << ", output " << k;
        }
    }
    // below() and unit() take one output each: the top 53 bits for unit().
    luprep_test::SplitMix64 a(1234567), b(1234567);
    EXPECT_EQ(a.below(1000), (int64_t)(b.next() % 1000));
    EXPECT_EQ(a.unit(), (double)(b.next() >> 11) * 0x1.0p-53);
}

// The first values of one family for a fixed seed: a change in how the families draw from the
// stream (which would change every published benchmark hash) is noticed.
TEST(Generators, FamilyDrawsAreFixed) {
    const CsrArrays a = luprep_test::wide_range(8, 1, false);
    EXPECT_EQ(a.row_pointers, (std::vector<int64_t>{0, 5, 10, 15, 19, 23, 27, 32, 35}));
    EXPECT_EQ(std::vector<int64_t>(a.col_indices.begin(), a.col_indices.begin() + 10),
              (std::vector<int64_t>{1, 2, 4, 5, 7, 1, 2, 3, 4, 7}));
    EXPECT_EQ(a.values[0], -0x1.933e2655bac5p+9);
    EXPECT_EQ(a.values[1], 0x1.ca628bcf4dd32p+11);
}

TEST(Generators, DominantDiagonalIsMatchedWithoutSearches) {
    const CsrArrays a = generate(Family::dominant_diagonal, 2000, kSeed);
    for (int64_t i = 0; i < a.n; ++i) {
        double diagonal = 0, others = 0;
        for (int64_t j = a.row_pointers[i]; j < a.row_pointers[i + 1]; ++j) {
            (a.col_indices[j] == i ? diagonal : others) += std::fabs(a.values[j]);
        }
        ASSERT_GT(diagonal, others) << "row " << i;
    }
    const PivotResult run = pivot(a);
    EXPECT_EQ(run.stats.matched_first_assignment, a.n);
    EXPECT_EQ(run.stats.searches, 0);
}

// Families (b), (c) and (f) exist to exercise the augmenting-path search with many searches
// ((e) runs few long ones, below).
TEST(Generators, SearchFamiliesRunManySearches) {
    const struct {
        Family family;
        int64_t min_searches_per_1000_rows;
        int64_t min_finished_per_search;
    } cases[] = {
        {Family::wide_range, 50, 10},
        {Family::grid2d, 50, 5},
        {Family::grid3d, 50, 5},
        {Family::all_equal, 10, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(luprep_test::family_name(c.family));
        const CsrArrays a = generate(c.family, 4000, kSeed);
        const PivotResult run = pivot(a);
        EXPECT_GE(run.stats.searches * 1000, c.min_searches_per_1000_rows * a.n);
        EXPECT_GE(run.stats.finished_columns, c.min_finished_per_search * run.stats.searches);
        EXPECT_EQ(run.stats.failed_searches, 0);
    }
}

TEST(Generators, WideRangeSpansManyDecadesAndAllEqualTies) {
    const CsrArrays b = generate(Family::wide_range, 3000, kSeed);
    double smallest = INFINITY, largest = 0;
    for (double v : b.values) {
        smallest = std::fmin(smallest, std::fabs(v));
        largest = std::fmax(largest, std::fabs(v));
    }
    EXPECT_GT(std::log10(largest / smallest), 20);
    const CsrArrays f = generate(Family::all_equal, 3000, kSeed);
    EXPECT_EQ(f.col_indices, b.col_indices);  // same pattern as (b)
    for (double v : f.values) ASSERT_EQ(v, 1.0);
}

TEST(Generators, GridsAreStencilsWithPartOfTheDiagonalMissing) {
    for (int dims : {2, 3}) {
        SCOPED_TRACE(dims);
        const int64_t k = dims == 2 ? 40 : 12;
        const CsrArrays a = luprep_test::grid(k, dims, kSeed);
        const int64_t n = dims == 2 ? k * k : k * k * k;
        ASSERT_EQ(a.n, n);
        int64_t missing = 0, off_diagonal = 0;
        for (int64_t i = 0; i < n; ++i) {
            missing += !has_entry(a, i, i);
            off_diagonal += a.row_pointers[i + 1] - a.row_pointers[i] - has_entry(a, i, i);
        }
        EXPECT_EQ(off_diagonal, 2 * dims * (n - n / k));  // each axis has k-1 links per line
        EXPECT_GT(missing, n / 16);
        EXPECT_LT(missing, n / 5);
        EXPECT_TRUE(has_entry(a, 0, 1) && has_entry(a, 1, 0) && has_entry(a, 0, k));
    }
}

TEST(Generators, CircuitHasDenseRowsAndColumnsAroundADiagonalFreeCore) {
    const int64_t n = 1000, dense = 4;
    const CsrArrays a = luprep_test::circuit(n, dense, kSeed);
    std::set<int64_t> dense_rows;
    std::vector<int64_t> column_count(n, 0);
    for (int64_t i = 0; i < n; ++i) {
        if (a.row_pointers[i + 1] - a.row_pointers[i] == n) dense_rows.insert(i);
        for (int64_t j = a.row_pointers[i]; j < a.row_pointers[i + 1]; ++j) {
            ++column_count[a.col_indices[j]];
        }
    }
    std::set<int64_t> dense_cols;
    for (int64_t c = 0; c < n; ++c) {
        if (column_count[c] == n) dense_cols.insert(c);
    }
    EXPECT_EQ(dense_rows.size(), (size_t)dense);
    EXPECT_EQ(dense_cols.size(), (size_t)dense);
    for (int64_t i = 0; i < n; ++i) {
        if (!dense_rows.count(i) && !dense_cols.count(i)) {
            EXPECT_FALSE(has_entry(a, i, i)) << "core row " << i;
        }
        EXPECT_LE(a.row_pointers[i + 1] - a.row_pointers[i], dense_rows.count(i) ? n : 3 + dense);
    }
}

TEST(Generators, LayeredSearchesCrossTheLayers) {
    const int64_t n = 3000, width = 10;
    const CsrArrays a = luprep_test::layered(n, width, kSeed);
    for (int64_t i = 0; i + width < n; ++i) {
        ASSERT_TRUE(has_entry(a, i, i) && has_entry(a, i, i + width)) << "row " << i;
    }
    // One search per column of a layer, each finishing the columns of nearly every layer.
    const PivotResult run = pivot(a);
    EXPECT_EQ(run.stats.searches, width);
    EXPECT_GT(run.stats.finished_columns, width * n * 9 / 10);
}

}  // namespace
