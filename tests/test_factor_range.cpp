// Scaling factors whose duals span more than the double range: where one shift of the row duals
// up and the column duals down can make every factor a normal double, the factors are normal and
// still scale the matrix as promised; where it cannot, the unshifted factors are returned.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing/pivot_fixture.h"

namespace {

using luprep_test::Entry;
using luprep_test::pivot;
using luprep_test::PivotResult;
using luprep_test::TestMatrix;
using Rows = std::vector<std::vector<Entry>>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows and columns in layers of `width`: row i holds its own column (magnitude 1) and two
// columns of the next layer (magnitude 4). The only perfect matching is the diagonal, and the
// factors must fall by 4 per layer for the columns and rise by 4 per layer for the rows: over
// `layers` layers their logarithms span layers * log 4 on each side.
Rows layered(int64_t layers, int64_t width) {
    const int64_t n = layers * width;
    Rows rows;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t layer_start = i - i % width;
        const int64_t next = i + width;
        const int64_t wrapped = layer_start + width + (i + 1 - layer_start) % width;
        std::vector<Entry> row{{i, 1.0}};
        if (next < n) row.push_back({next, 4.0});
        if (wrapped < n && wrapped != next) row.push_back({wrapped, -4.0});
        rows.push_back(row);
    }
    return rows;
}

bool normal(double x) {
    return std::fpclassify(x) == FP_NORMAL;
}

// log(|a| * row_scale * col_scale), free of the overflow that the product itself may suffer.
double log_scaled(double a, double row_factor, double col_factor) {
    return std::log(std::fabs(a)) + std::log(row_factor) + std::log(col_factor);
}

// Every factor is normal. With a complete matching the matched entries scale to 1 and the others
// to at most 1; with an incomplete one a matched entry scales to its row's largest magnitude,
// and unmatched rows and columns keep the factor 1. Compared in logarithms, to 1e-12 relative
// to the magnitudes involved.
void expect_normal_factors_that_scale(const TestMatrix &m, const PivotResult &r) {
    const int64_t n = m.n();
    for (int64_t i = 0; i < n; ++i) {
        EXPECT_TRUE(normal(r.row_scale[i])) << "row_scale[" << i << "] = " << r.row_scale[i];
        EXPECT_TRUE(normal(r.col_scale[i])) << "col_scale[" << i << "] = " << r.col_scale[i];
    }
    const bool complete = r.stats.matched == n;
    for (int64_t i = 0; i < n; ++i) {
        if (r.perm[i] < 0) {
            EXPECT_EQ(r.row_scale[i], 1.0) << "unmatched row " << i;
            continue;
        }
        double row_max = 0;
        for (int64_t k = m.ap[i]; k < m.ap[i + 1]; ++k)
            row_max = std::fmax(row_max, std::fabs(m.ax[k]));
        const double bound = complete ? 0.0 : std::log(row_max);
        for (int64_t k = m.ap[i]; k < m.ap[i + 1]; ++k) {
            const int64_t c = m.ai[k];
            if (!complete && r.perm[r.iperm[c]] != c) continue;  // unmatched column: no promise
            const double scaled = log_scaled(m.ax[k], r.row_scale[i], r.col_scale[c]);
            const double tolerance = 1e-12 * (1 + std::fabs(std::log(r.row_scale[i])) +
                                              std::fabs(std::log(r.col_scale[c])));
            EXPECT_LE(scaled, bound + tolerance) << "row " << i << ", column " << c;
            if (r.perm[i] == c) {
                EXPECT_NEAR(scaled, bound, tolerance) << "matched row " << i;
            }
        }
    }
    for (int64_t c = 0; c < n; ++c) {
        if (r.perm[r.iperm[c]] != c) {
            EXPECT_EQ(r.col_scale[c], 1.0) << "unmatched column " << c;
        }
    }
}

struct OutOfRange {
    const char *name;
    Rows rows;
};

// Each of these gives factors of +infinity, 0 or subnormals without the shift.
const OutOfRange kOutOfRange[] = {
    // The cheapest column's dual is log(1e310): col_scale = {1, inf} unshifted.
    {"huge_and_tiny_in_equal_rows", {{{0, 1e300}, {1, 1e-10}}, {{0, 1e300}, {1, 1e-10}}}},
    // row_scale = 1 / 4.9e-324 = inf unshifted.
    {"least_subnormal", {{{0, 4.9e-324}}}},
    {"subnormal_and_huge_on_the_diagonal", {{{0, 4.9e-324}, {1, 1}}, {{1, 1e300}}}},
    // Incomplete matching (column 2 is empty): the factors are not divided by the row maxima,
    // and column 1's factor is e^log(1e310) = inf unshifted.
    {"incomplete_with_huge_and_tiny",
     {{{0, 1e300}, {1, 1e-10}}, {{0, 1e300}, {1, 1e-10}}, {{0, 1e300}, {1, 1e-10}}}},
    // 600 layers: the duals span 600 log 4 = 832 on each side; row factors of inf and column
    // factors of 0 unshifted.
    {"six_hundred_layers", layered(600, 2)},
    {"thousand_layers_of_three", layered(1000, 3)},
};

void PrintTo(const OutOfRange &c, std::ostream *os) {
    *os << c.name;
}

class OutOfRangeFactors : public ::testing::TestWithParam<OutOfRange> {};

TEST_P(OutOfRangeFactors, AreShiftedIntoTheNormalRange) {
    TestMatrix m = TestMatrix::from_rows(GetParam().rows);
    const PivotResult r = pivot(m);
    ASSERT_EQ(r.status, LUPREP_OK) << r.message;
    expect_normal_factors_that_scale(m, r);
}

INSTANTIATE_TEST_SUITE_P(FactorRange, OutOfRangeFactors, ::testing::ValuesIn(kOutOfRange),
                         [](const auto &info) { return std::string(info.param.name); });

// The two examples worked by hand: s = ((0 + log 1e310) - 2 log 1e-300) / 4 and
// s = (0 - 2 log(1 / 4.9e-324)) / 4 put the matched entries exactly at 1.
TEST(FactorRange, WorkedExamplesScaleToOne) {
    TestMatrix two = TestMatrix::from_rows({{{0, 1e300}, {1, 1e-10}}, {{0, 1e300}, {1, 1e-10}}});
    const PivotResult r2 = pivot(two);
    ASSERT_EQ(r2.status, LUPREP_OK);
    for (int64_t i = 0; i < 2; ++i) {
        for (int64_t k = two.ap[i]; k < two.ap[i + 1]; ++k) {
            const double scaled =
                (std::fabs(two.ax[k]) * r2.row_scale[i]) * r2.col_scale[two.ai[k]];
            if (r2.perm[i] == two.ai[k]) {
                EXPECT_NEAR(scaled, 1.0, 1e-12);
            } else {
                EXPECT_LE(scaled, 1 + 1e-12);
            }
        }
    }

    TestMatrix one = TestMatrix::from_rows({{{0, 4.9e-324}}});
    const PivotResult r1 = pivot(one);
    ASSERT_EQ(r1.status, LUPREP_OK);
    // Both factors are sqrt(1 / 4.9e-324) = e^372.2, up to the rounding of exp and log.
    EXPECT_NEAR(std::log(r1.row_scale[0]), 372.2, 0.1);
    EXPECT_EQ(r1.row_scale[0], r1.col_scale[0]);
    EXPECT_NEAR(4.9e-324 * r1.row_scale[0] * r1.col_scale[0], 1.0, 1e-12);
}

// When not even the shifted factors are all normal, the unshifted ones are returned: nothing
// gets worse, and the factors that are representable still bound the scaled entries.
TEST(FactorRange, UnrepresentableRangeKeepsTheUnshiftedFactors) {
    // Stored zero on the search path: col_scale[2] = e^(DBL_MAX / 5) = +infinity. Shifting by
    // s ~ DBL_MAX / 20 would send every row factor to +infinity instead.
    TestMatrix zero = TestMatrix::from_rows({{{0, 1}}, {{0, 32}, {1, 1}}, {{1, 1}, {2, 0}}});
    const PivotResult z = pivot(zero);
    ASSERT_EQ(z.status, LUPREP_OK);
    EXPECT_EQ(z.row_scale, (std::vector<double>{1, 1.0 / 32, 1}));
    EXPECT_EQ(z.col_scale[0], 1.0);
    EXPECT_DOUBLE_EQ(z.col_scale[1], 32.0);
    EXPECT_EQ(z.col_scale[2], kInf);

    // 1100 layers: 1100 log 4 = 1525 on each side, more than the 1416 between the logarithms of
    // the least and the largest normal double. Row factors start at 1/4 and reach +infinity,
    // column factors start at 4 and fall to 0, as without the shift.
    TestMatrix wide = TestMatrix::from_rows(layered(1100, 2));
    const PivotResult w = pivot(wide);
    ASSERT_EQ(w.status, LUPREP_OK);
    ASSERT_EQ(w.stats.matched, wide.n());
    EXPECT_EQ(w.row_scale.front(), 0.25);
    EXPECT_EQ(w.row_scale.back(), kInf);
    EXPECT_EQ(w.col_scale.front(), 4.0);
    EXPECT_EQ(w.col_scale.back(), 0.0);
    for (int64_t i = 0; i < wide.n(); ++i) {
        if (!normal(w.row_scale[i]) || !normal(w.col_scale[i])) continue;
        EXPECT_NEAR(log_scaled(1.0, w.row_scale[i], w.col_scale[i]), 0.0, 1e-9) << "row " << i;
    }
}

// The shift moves every row factor by the same power of e and every column factor by its
// inverse: the ratios between the row factors (and between the column factors) are those of
// the duals, which a matrix that already scales within range shows unchanged. Here the layered
// matrix with 500 layers (all factors normal, no shift) and with 600 (shifted) agree on the
// ratio of consecutive layers, 4.
TEST(FactorRange, ShiftKeepsTheRatiosOfTheFactors) {
    for (const int64_t layers : {500, 600}) {
        SCOPED_TRACE(layers);
        TestMatrix m = TestMatrix::from_rows(layered(layers, 2));
        const PivotResult r = pivot(m);
        ASSERT_EQ(r.status, LUPREP_OK);
        for (int64_t i = 2; i < m.n(); i += 2) {
            EXPECT_NEAR(r.row_scale[i] / r.row_scale[i - 2], 4.0, 1e-9) << "row " << i;
            EXPECT_NEAR(r.col_scale[i - 2] / r.col_scale[i], 4.0, 1e-9) << "column " << i;
        }
    }
}

// The result counts the factors that are not normal doubles, so that a caller learns of them
// without scanning: none where the shift brings all into range, every one of them where it
// cannot.
TEST(FactorRange, ResultCountsTheFactorsThatAreNotNormal) {
    struct Case {
        const char *name;
        TestMatrix m;
        int64_t at_least, at_most;  // the factors that are not normal
    };
    const Case cases[] = {
        {"in range", TestMatrix::from_rows(layered(500, 2)), 0, 0},
        {"shifted into range", TestMatrix::from_rows(layered(600, 2)), 0, 0},
        {"wider than the double range", TestMatrix::from_rows(layered(1100, 2)), 100, 4400},
        {"stored zero on the path",
         TestMatrix::from_rows({{{0, 1}}, {{0, 32}, {1, 1}}, {{1, 1}, {2, 0}}}), 1, 1},
    };
    for (const Case &c : cases) {
        for (const int threads : {0, 4}) {  // the count is taken in parts on several threads
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            const CSRMatrix csr = c.m.csr();
            luprep_options options{};
            options.size = sizeof options;
            options.num_threads = threads;
            luprep_pivot_result r;
            ASSERT_EQ(luprep_pivot(&csr, &options, &r, nullptr), LUPREP_OK);
            int64_t expected = 0;
            for (int64_t i = 0; i < r.n; ++i) {
                expected += normal(r.row_scale[i]) ? 0 : 1;
                expected += normal(r.col_scale[i]) ? 0 : 1;
            }
            EXPECT_EQ(r.nonnormal_factors, expected);
            EXPECT_GE(expected, c.at_least);
            EXPECT_LE(expected, c.at_most);
            luprep_free_pivot_result(&r);
        }
    }
}

// The blocks side by side on the diagonal: block b's rows and columns follow those of the
// blocks before it.
Rows block_diagonal(const std::vector<Rows> &blocks) {
    Rows rows;
    int64_t offset = 0;
    for (const Rows &block : blocks) {
        for (const std::vector<Entry> &row : block) {
            std::vector<Entry> moved;
            for (const Entry &e : row) moved.push_back({e.col + offset, e.value});
            rows.push_back(moved);
        }
        offset += (int64_t)block.size();
    }
    return rows;
}

const Rows kHuge = {{{0, 1e308}}};   // row factor 1e-308 (subnormal) unshifted
const Rows kTiny = {{{0, 3e-308}}};  // row factor 3.3e307 unshifted
const Rows kHugeAndTinyInEqualRows = {{{0, 1e300}, {1, 1e-10}}, {{0, 1e300}, {1, 1e-10}}};
const Rows kSmall = {{{0, 3}, {1, 1}}, {{0, 1}, {1, 5}}};  // in range as it stands

// Blocks near opposite ends of the double range, whose factors together span more than one
// shift of all rows and columns can bring into the normal range; each block alone can be.
// Blocks share no entry, so each takes a shift of its own.
TEST(FactorRange, IndependentBlocksTakeShiftsOfTheirOwn) {
    const OutOfRange cases[] = {
        {"huge_and_tiny_diagonal", block_diagonal({kHuge, kTiny})},
        {"tiny_beside_huge_and_tiny_rows", block_diagonal({kHugeAndTinyInEqualRows, kTiny})},
        {"with_a_block_in_range", block_diagonal({kTiny, kSmall, kHuge})},
        {"incomplete_beside_tiny",
         block_diagonal(
             {{{{0, 1e300}, {1, 1e-10}}, {{0, 1e300}, {1, 1e-10}}, {{0, 1e300}}}, kTiny})},
    };
    for (const OutOfRange &c : cases) {
        SCOPED_TRACE(c.name);
        TestMatrix m = TestMatrix::from_rows(c.rows);
        const PivotResult r = pivot(m);
        ASSERT_EQ(r.status, LUPREP_OK) << r.message;
        expect_normal_factors_that_scale(m, r);
    }
}

// Each block of a block-diagonal matrix gets, bit for bit, the factors it gets when pivoted
// alone: a block that needs no shift keeps its unshifted factors, a block that needs one takes
// its own centring shift, and a block that not even its own shift can bring in keeps its
// unshifted factors while the others are brought in.
TEST(FactorRange, EachBlockGetsTheFactorsItGetsAlone) {
    const std::vector<std::vector<Rows>> matrices = {
        {kHuge, kTiny},
        {kTiny, kSmall, kHuge, {{{0, 2}}}},
        {kHugeAndTinyInEqualRows, kSmall, kTiny},
        {layered(1100, 2), kTiny, kSmall},
        {layered(600, 2), kHuge},
    };
    for (size_t t = 0; t < matrices.size(); ++t) {
        SCOPED_TRACE(t);
        TestMatrix whole = TestMatrix::from_rows(block_diagonal(matrices[t]));
        const PivotResult r = pivot(whole);
        ASSERT_EQ(r.status, LUPREP_OK) << r.message;
        int64_t offset = 0;
        for (const Rows &block : matrices[t]) {
            TestMatrix alone = TestMatrix::from_rows(block);
            const PivotResult a = pivot(alone);
            ASSERT_EQ(a.status, LUPREP_OK) << a.message;
            for (int64_t i = 0; i < alone.n(); ++i) {
                EXPECT_EQ(r.perm[offset + i], a.perm[i] + offset) << "row " << offset + i;
                EXPECT_EQ(r.row_scale[offset + i], a.row_scale[i]) << "row " << offset + i;
                EXPECT_EQ(r.col_scale[offset + i], a.col_scale[i]) << "column " << offset + i;
            }
            offset += alone.n();
        }
    }
}

}  // namespace
