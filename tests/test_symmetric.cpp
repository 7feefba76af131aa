// The symmetric form: one factor per index bounds every entry of D A D by 1 and makes the matched
// entries 1; the pivot list covers every index once with matched pairs as 2x2 pivots; perm is
// static pivoting's, bit for bit; asymmetric input is named by its first offending entry; the
// rule for the indices a structurally singular matrix leaves unmatched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <luprep/matrix_market.h>
#include <luprep/symmetric.h>

#include "testing/generators.h"
#include "testing/pivot_fixture.h"
#include "testing/random_stream.h"
#include "testing/structural_rank.h"
#include "testing/symmetric_matrices.h"

namespace {

using luprep_test::CsrArrays;
using luprep_test::Entry;
using luprep_test::TestMatrix;

// Rounding allowed on a scaled entry: the factors pass through log, exp and two square roots.
constexpr double kRounding = 1e-11;

struct SymmetricRun {
    int status = -1;
    luprep_error error{};
    std::vector<double> scale;
    std::vector<int64_t> perm, pivots;
    int64_t num_1x1 = -1, num_2x2 = -1, num_1x1_zero_diagonal = -1, matched = -1;
    std::vector<int64_t> iperm;  // static pivoting's outputs, kept in the result
    std::vector<double> row_scale, col_scale;
};

SymmetricRun run_symmetric(const CSRMatrix &S, int threads = 0) {
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = threads;
    luprep_symmetric_result result;
    std::memset(&result, 0x5A, sizeof result);  // the call must zero or fill every field
    SymmetricRun r;
    r.status = luprep_symmetric_pivot(&S, &options, &result, &r.error);
    if (r.status != LUPREP_OK) {
        EXPECT_EQ(result.scale, nullptr);
        EXPECT_EQ(result.pivot.perm, nullptr);
        EXPECT_EQ(result.pivots, nullptr);
        EXPECT_EQ(result.pivot.iperm, nullptr);
        EXPECT_EQ(result.pivot.row_scale, nullptr);
        EXPECT_EQ(result.pivot.col_scale, nullptr);
        return r;
    }
    const auto n = (size_t)S.num_row;
    EXPECT_EQ(result.pivot.n, S.num_row);
    r.scale.assign(result.scale, result.scale + n);
    r.perm.assign(result.pivot.perm, result.pivot.perm + n);
    r.pivots.assign(result.pivots, result.pivots + n);
    r.num_1x1 = result.num_1x1;
    r.num_2x2 = result.num_2x2;
    r.num_1x1_zero_diagonal = result.num_1x1_zero_diagonal;
    r.matched = result.pivot.matched;
    r.iperm.assign(result.pivot.iperm, result.pivot.iperm + n);
    r.row_scale.assign(result.pivot.row_scale, result.pivot.row_scale + n);
    r.col_scale.assign(result.pivot.col_scale, result.pivot.col_scale + n);
    luprep_free_symmetric_result(&result);
    luprep_free_symmetric_result(&result);  // a second call does nothing
    EXPECT_EQ(result.scale, nullptr);
    return r;
}

// Stored magnitude of entry (i, j), or -1 when it is not stored.
double magnitude_at(const CSRMatrix &S, int64_t i, int64_t j) {
    for (int64_t p = S.row_pointers[i]; p < S.row_pointers[i + 1]; ++p) {
        if (S.col_indices[p] == j) return std::fabs(S.csr_values[p]);
    }
    return -1;
}

// |d_i a_ij d_j| <= 1 on every entry; with a complete matching (and `tight`), 1 on every
// matched entry (i, perm[i]) and on its mirror.
void expect_scaled_entries(const CSRMatrix &S, const SymmetricRun &r, bool tight) {
    const int64_t n = S.num_row;
    for (int64_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(r.scale[i]) && r.scale[i] > 0) << "d[" << i << "]";
        for (int64_t p = S.row_pointers[i]; p < S.row_pointers[i + 1]; ++p) {
            const int64_t j = S.col_indices[p];
            const double scaled = r.scale[i] * std::fabs(S.csr_values[p]) * r.scale[j];
            ASSERT_LE(scaled, 1 + kRounding) << "entry (" << i << ", " << j << ")";
        }
    }
    if (r.matched < n || !tight) return;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t j = r.perm[i];
        const double matched_entry = r.scale[i] * magnitude_at(S, i, j) * r.scale[j];
        const double mirror = r.scale[j] * magnitude_at(S, j, i) * r.scale[i];
        ASSERT_NEAR(matched_entry, 1.0, kRounding) << "matched (" << i << ", " << j << ")";
        ASSERT_NEAR(mirror, 1.0, kRounding) << "mirror (" << j << ", " << i << ")";
    }
}

// Number of 1x1 pivots the cycles of a complete matching give: one per fixed point and one per
// odd cycle longer than 1, counted here by walking the cycles independently of the library.
int64_t expected_1x1_of_cycles(const std::vector<int64_t> &perm) {
    std::vector<char> seen(perm.size(), 0);
    int64_t count = 0;
    for (size_t i = 0; i < perm.size(); ++i) {
        if (seen[i]) continue;
        int64_t length = 0;
        for (auto k = (int64_t)i; !seen[(size_t)k]; k = perm[(size_t)k]) {
            seen[(size_t)k] = 1;
            ++length;
        }
        count += length % 2;
    }
    return count;
}

// The layout of <luprep/symmetric.h>: a permutation, pairs first (smaller index first, in
// increasing order of it, each a matched entry), then the 1x1 pivots in increasing order.
void expect_pivot_layout(const SymmetricRun &r) {
    const auto n = (int64_t)r.perm.size();
    ASSERT_EQ(r.num_1x1 + 2 * r.num_2x2, n);
    std::vector<int> count((size_t)n, 0);
    for (int64_t t : r.pivots) {
        ASSERT_TRUE(t >= 0 && t < n) << t;
        ASSERT_EQ(++count[(size_t)t], 1) << "index " << t << " appears twice";
    }
    for (int64_t k = 0; k < r.num_2x2; ++k) {
        const int64_t a = r.pivots[(size_t)(2 * k)], b = r.pivots[(size_t)(2 * k + 1)];
        ASSERT_LT(a, b) << "pair " << k;
        if (k > 0) {
            ASSERT_LT(r.pivots[(size_t)(2 * k - 2)], a) << "pair " << k;
        }
        ASSERT_TRUE(r.perm[(size_t)a] == b || r.perm[(size_t)b] == a)
            << "pair (" << a << ", " << b << ") is not matched";
    }
    for (int64_t t = 2 * r.num_2x2 + 1; t < n; ++t) {
        ASSERT_LT(r.pivots[(size_t)(t - 1)], r.pivots[(size_t)t]) << "1x1 pivots at " << t;
    }
    if (r.matched == n) {
        EXPECT_EQ(r.num_1x1, expected_1x1_of_cycles(r.perm));
    }
}

// perm, iperm and the two factor arrays must be static pivoting's, bit for bit.
void expect_perm_of_static_pivoting(const CSRMatrix &S, const SymmetricRun &r) {
    luprep_pivot_result p{};
    ASSERT_EQ(luprep_pivot(&S, nullptr, &p, nullptr), LUPREP_OK);
    const auto n = (size_t)p.n;
    EXPECT_TRUE(std::equal(r.perm.begin(), r.perm.end(), p.perm));
    EXPECT_TRUE(std::equal(r.iperm.begin(), r.iperm.end(), p.iperm));
    ASSERT_EQ(r.row_scale.size(), n);
    ASSERT_EQ(r.col_scale.size(), n);
    if (n > 0) {  // bits compared, so that -0.0, infinities and NaN payloads count
        EXPECT_EQ(std::memcmp(r.row_scale.data(), p.row_scale, n * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(r.col_scale.data(), p.col_scale, n * sizeof(double)), 0);
    }
    EXPECT_EQ(r.matched, p.matched);
    luprep_free_pivot_result(&p);
}

void expect_all_properties(const CSRMatrix &S, const SymmetricRun &r, bool tight = true) {
    ASSERT_EQ(r.status, LUPREP_OK) << r.error.message;
    expect_scaled_entries(S, r, tight);
    expect_pivot_layout(r);
    expect_perm_of_static_pivoting(S, r);
}

// ---- worked examples ----

TEST(SymmetricWorkedExamples, OneByOne) {
    TestMatrix m = TestMatrix::from_rows({{{0, -5}}});
    const SymmetricRun r = run_symmetric(m.csr());
    ASSERT_EQ(r.status, LUPREP_OK);
    EXPECT_DOUBLE_EQ(r.scale[0], std::sqrt(0.2));  // r = 1/5, c = 1
    EXPECT_EQ(r.pivots, (std::vector<int64_t>{0}));
    EXPECT_EQ(r.num_1x1, 1);
    EXPECT_EQ(r.num_2x2, 0);
}

// [0 2 0; 2 0 3; 0 3 1]: row 0 has only column 1, so the matching is (0 1)(2): one 2x2 pivot
// and one 1x1 pivot on the diagonal entry 1.
TEST(SymmetricWorkedExamples, TwoCycleAndFixedPoint) {
    TestMatrix m = TestMatrix::from_rows({{{1, 2}}, {{0, 2}, {2, -3}}, {{1, -3}, {2, 1}}});
    const SymmetricRun r = run_symmetric(m.csr());
    expect_all_properties(m.csr(), r);
    EXPECT_EQ(r.perm, (std::vector<int64_t>{1, 0, 2}));
    EXPECT_EQ(r.pivots, (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(r.num_2x2, 1);
    EXPECT_DOUBLE_EQ(r.scale[2], 1.0);  // |a_22| d_2^2 = 1
}

// [0 1 2; 1 0 4; 2 4 0]: without diagonal every complete matching is a 3-cycle; it is cut
// from its smallest index 0 into the pair (0, sigma(0)) and the 1x1 pivot sigma(sigma(0)).
TEST(SymmetricWorkedExamples, ThreeCycleLeavesItsLastIndex) {
    TestMatrix m = TestMatrix::from_rows({{{1, 1}, {2, -2}}, {{0, 1}, {2, 4}}, {{0, -2}, {1, 4}}});
    const SymmetricRun r = run_symmetric(m.csr());
    expect_all_properties(m.csr(), r);
    const int64_t second = r.perm[0], last = r.perm[(size_t)second];
    EXPECT_EQ(r.num_2x2, 1);
    EXPECT_EQ(r.pivots, (std::vector<int64_t>{std::min<int64_t>(0, second),
                                              std::max<int64_t>(0, second), last}));
}

// Odd cycles leave as their 1x1 pivot the index with the largest scaled diagonal |d_i a_ii d_i|
// among those whose a_ii is not zero, the first in the walk from the cycle's smallest index on a
// tie, and the last index of that walk when every diagonal is zero. The off-diagonal ring has
// magnitude 1 and the diagonals are small, so the matching is the ring's cycle (in one of its
// two directions) and every factor is 1.
struct OddCycleCase {
    const char *name;
    int64_t n;                                         // ring 0 - 1 - ... - n-1 - 0
    std::vector<std::pair<int64_t, double>> diagonal;  // stored a_ii
    int64_t single;         // expected 1x1 pivot; kLastOfWalk, or kTieOf1And3: the first of
                            // 1 and 3 in the walk from 0
    int64_t zero_diagonal;  // expected num_1x1_zero_diagonal
};
constexpr int64_t kLastOfWalk = -1, kTieOf1And3 = -2;

TEST(SymmetricWorkedExamples, OddCycleKeepsItsLargestDiagonal) {
    const std::vector<OddCycleCase> cases = {
        {"3-cycle, diagonal at its smallest index", 3, {{0, 0.01}}, 0, 0},
        {"3-cycle, only zero diagonals", 3, {}, kLastOfWalk, 1},
        {"3-cycle, stored zeros count as zero", 3, {{0, 0.0}, {1, 0.0}}, kLastOfWalk, 1},
        {"3-cycle, a stored zero beside a nonzero", 3, {{0, 0.0}, {2, -0.02}}, 2, 0},
        {"5-cycle, the larger of two", 5, {{2, 0.02}, {3, -0.01}}, 2, 0},
        {"5-cycle, the larger one at the start", 5, {{0, 0.03}, {2, 0.02}}, 0, 0},
        {"5-cycle, a tie goes to the first in the walk", 5, {{1, 0.02}, {3, -0.02}}, kTieOf1And3,
         0},
        {"5-cycle, only zero diagonals", 5, {}, kLastOfWalk, 1},
    };
    for (const OddCycleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // |a_ij| == |a_ji| whatever the signs: rows alternate the sign of their entries.
        std::vector<std::vector<Entry>> rows((size_t)c.n);
        for (int64_t i = 0; i < c.n; ++i) {
            const int64_t next = (i + 1) % c.n, previous = (i + c.n - 1) % c.n;
            const double sign = i % 2 ? -1.0 : 1.0;
            rows[(size_t)i].push_back({std::min(next, previous), sign});
            rows[(size_t)i].push_back({std::max(next, previous), sign});
        }
        for (const auto &[i, value] : c.diagonal) rows[(size_t)i].push_back({i, value});
        TestMatrix m = TestMatrix::from_rows(rows);
        const SymmetricRun r = run_symmetric(m.csr());
        expect_all_properties(m.csr(), r);
        std::vector<int64_t> walk;
        for (int64_t i = 0; walk.size() < (size_t)c.n; i = r.perm[(size_t)i]) walk.push_back(i);
        ASSERT_EQ(r.perm[(size_t)walk.back()], 0) << "the matching is not the ring";
        int64_t single = c.single;
        if (single == kLastOfWalk) single = walk.back();
        if (single == kTieOf1And3) single = *std::find_if(walk.begin(), walk.end(), [](int64_t i) {
            return i == 1 || i == 3;
        });
        ASSERT_EQ(r.num_1x1, 1);
        EXPECT_EQ(r.pivots.back(), single);
        EXPECT_EQ(r.num_1x1_zero_diagonal, c.zero_diagonal);
    }
}

// The luprep example (a KKT system with three zero diagonal entries, one stored as 0).
TEST(SymmetricWorkedExamples, ExampleKkt8) {
    CSRMatrix A{};
    luprep_error error;
    ASSERT_EQ(luprep_mm_read(LUPREP_EXAMPLE_PATH, nullptr, &A, nullptr, &error), LUPREP_OK)
        << error.message;
    const SymmetricRun r = run_symmetric(A);
    expect_all_properties(A, r);
    EXPECT_EQ(r.matched, 8);
    luprep_free_csr_matrix(&A);
}

// Every static pivoting worked example made symmetric (the pattern of A + A^T, values from the
// upper triangle): ties, searches, stored zeros.
TEST(SymmetricWorkedExamples, SymmetrisedStaticPivotingExamples) {
    const std::vector<std::vector<std::vector<Entry>>> examples = {
        {{{0, 4}, {1, 2}}, {{0, 4}, {1, 1}}, {{2, 3}}},
        {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 0.5}}},
        {{{1, 2}}, {{1, 2}, {2, 1}}, {{0, 1}, {2, 1}}},
        {{{0, 0.5}, {1, 1}, {2, 1}, {3, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}, {{0, 1}, {4, 1}}},
        {{{0, 4}, {2, 1}}, {{1, 4}, {2, 4}}, {{0, 4}, {2, 1}}},
        {{{2, 1}, {3, 1}}, {{0, 1}, {2, 2}}, {{0, 2}, {1, 2}, {3, 2}}, {{0, 1}, {3, 2}, {2, 1}}},
    };
    for (size_t e = 0; e < examples.size(); ++e) {
        SCOPED_TRACE("example " + std::to_string(e));
        TestMatrix m = TestMatrix::from_rows(examples[e]);
        CsrArrays A;
        A.n = m.n();
        A.row_pointers = m.ap;
        A.col_indices = m.ai;
        A.values = m.ax;
        const CsrArrays S = luprep_test::symmetrize(A, false);
        expect_all_properties(S.view(), run_symmetric(S.view()));
    }
}

// ---- generated matrices ----

struct GeneratedCase {
    luprep_test::Family family;
    int64_t n;
    bool skew;
};

// Indefinite (random signs), values over 24 decades (wide_range) and 12 (circuit), zero
// diagonals (circuit has none in its core; wide_range and the grids lack many): 2x2 pivots.
const GeneratedCase kGenerated[] = {
    {luprep_test::Family::wide_range, 2000, false},
    {luprep_test::Family::wide_range, 2000, true},
    {luprep_test::Family::circuit, 2000, false},
    {luprep_test::Family::circuit, 2000, true},
    {luprep_test::Family::grid2d, 1600, false},
    {luprep_test::Family::grid3d, 1000, true},
    {luprep_test::Family::dominant_diagonal, 1000, false},
    {luprep_test::Family::layered, 1000, false},
    {luprep_test::Family::all_equal, 1000, false},
};

TEST(SymmetricGenerated, BoundTightMatchedPairsAndPivots) {
    for (const GeneratedCase &c : kGenerated) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(luprep_test::family_name(c.family)) + (c.skew ? " skew" : "") +
                         " seed " + std::to_string(seed));
            const CsrArrays S =
                luprep_test::symmetrize(luprep_test::generate(c.family, c.n, seed), c.skew);
            const SymmetricRun r = run_symmetric(S.view());
            expect_all_properties(S.view(), r);
            if (c.family == luprep_test::Family::circuit) {
                EXPECT_GT(r.num_2x2, 0);
            }
        }
    }
}

TEST(SymmetricGenerated, ThreadCountChangesNoBit) {
    const CsrArrays S = luprep_test::symmetrize(
        luprep_test::generate(luprep_test::Family::circuit, 20000, 7), false);
    const SymmetricRun one = run_symmetric(S.view(), 1), many = run_symmetric(S.view(), 4);
    ASSERT_EQ(one.status, LUPREP_OK);
    ASSERT_EQ(many.status, LUPREP_OK);
    EXPECT_EQ(std::memcmp(one.scale.data(), many.scale.data(), one.scale.size() * 8), 0);
    EXPECT_EQ(one.pivots, many.pivots);
}

// Rows whose columns do not increase take the other way through the symmetry check: the
// same matrix with every row reversed is accepted, and its results keep all the properties.
TEST(SymmetricGenerated, RowsInAnyOrder) {
    CsrArrays S = luprep_test::symmetrize(
        luprep_test::generate(luprep_test::Family::wide_range, 3000, 5), true);
    for (int64_t i = 0; i < S.n; ++i) {
        const auto b = (size_t)S.row_pointers[i], e = (size_t)S.row_pointers[i + 1];
        std::reverse(S.col_indices.begin() + b, S.col_indices.begin() + e);
        std::reverse(S.values.begin() + b, S.values.begin() + e);
    }
    expect_all_properties(S.view(), run_symmetric(S.view()));
}

// ---- asymmetric input ----

struct AsymmetryCase {
    const char *name;
    std::vector<std::vector<Entry>> rows;
    int64_t row, col, position;
    double value, mirror;  // NaN: mirror not stored
    const char *words = nullptr;  // the message's values, where the case checks them
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const AsymmetryCase kAsymmetric[] = {
    {"magnitudes_differ", {{{0, 1}, {1, 2}}, {{0, 2}, {2, 4}}, {{1, 3}, {2, 1}}}, 1, 2, 3, 4, 3},
    {"mirror_above_missing", {{{0, 1}}, {{1, 1}}, {{0, 5}, {2, 1}}}, 2, 0, 2, 5, kNaN},
    {"mirror_below_missing", {{{0, 1}, {2, 5}}, {{1, 1}}, {{2, 1}}}, 0, 2, 1, 5, kNaN},
    // Rows in decreasing column order (the transpose way) give the same first entry.
    {"unsorted_first_in_storage_order",
     {{{2, 5}, {1, 2}, {0, 1}}, {{1, 1}, {0, -3}}, {{2, 1}}},
     0,
     2,
     0,
     5,
     kNaN},
    {"unsorted_magnitudes_differ",
     {{{1, 2}, {0, 1}}, {{2, 4}, {0, -2}}, {{2, 1}, {1, -4.5}}},
     1,
     2,
     2,
     4,
     -4.5},
    // A magnitude that differs in the last bit.
    {"last_bit",
     {{{1, 1.0}}, {{0, std::nextafter(1.0, 2.0)}}},
     0,
     1,
     0,
     1.0,
     std::nextafter(1.0, 2.0),
     "holds 1 but row 1, column 0 holds 1.0000000000000002"},
    // Values in the shortest text that reads back the same, not in 17 digits.
    {"shortest_text",
     {{{0, 1}, {1, -0.8341818}}, {{0, 0.83418179}, {1, 1}}},
     0,
     1,
     1,
     -0.8341818,
     0.83418179,
     "holds -0.8341818 but row 1, column 0 holds 0.83418179"},
    {"shortest_text_missing_mirror",
     {{{0, 1}, {1, 1e-300}}, {{1, 1}}},
     0,
     1,
     1,
     1e-300,
     kNaN,
     "holds 1e-300 but row 1, column 0 is not stored"},
};

TEST(SymmetricErrors, FirstOffendingEntryIsNamed) {
    for (const AsymmetryCase &c : kAsymmetric) {
        SCOPED_TRACE(c.name);
        TestMatrix m = TestMatrix::from_rows(c.rows);
        const SymmetricRun r = run_symmetric(m.csr());
        ASSERT_EQ(r.status, LUPREP_ERR_NOT_SYMMETRIC);
        EXPECT_EQ(r.error.status, LUPREP_ERR_NOT_SYMMETRIC);
        EXPECT_EQ(r.error.row, c.row);
        EXPECT_EQ(r.error.col, c.col);
        EXPECT_EQ(r.error.position, c.position);
        EXPECT_EQ(r.error.values[0], c.value);
        if (std::isnan(c.mirror)) {
            EXPECT_TRUE(std::isnan(r.error.values[1]));
            EXPECT_NE(std::strstr(r.error.message, "is not stored"), nullptr) << r.error.message;
        } else {
            EXPECT_EQ(r.error.values[1], c.mirror);
        }
        const std::string where = "row " + std::to_string(c.row) + ", column " +
                                  std::to_string(c.col) + " (position " +
                                  std::to_string(c.position) + ")";
        EXPECT_NE(std::strstr(r.error.message, where.c_str()), nullptr) << r.error.message;
        if (c.words != nullptr) {
            EXPECT_NE(std::strstr(r.error.message, c.words), nullptr) << r.error.message;
        }
        EXPECT_STREQ(r.error.reason, r.error.message);
    }
}

// Signs may differ between the triangles (skew-symmetric), and a stored zero is its own mirror
// whatever its sign.
TEST(SymmetricErrors, SignsAndSignedZerosAreAccepted) {
    TestMatrix m =
        TestMatrix::from_rows({{{0, 1}, {1, -2}, {2, 0.0}}, {{0, 2}, {1, 1}}, {{0, -0.0}, {2, 3}}});
    expect_all_properties(m.csr(), run_symmetric(m.csr()));
}

// Static pivoting's own checks come first: their code and whole error record stay as
// luprep_pivot reports them, even on an asymmetric matrix.
TEST(SymmetricErrors, StaticPivotingErrorsStayAsTheyAre) {
    const std::vector<std::vector<std::vector<Entry>>> rejected = {
        {{{0, 1}, {1, 5}}, {}},                // empty row
        {{{0, 1}, {1, 5}}, {{1, 0.0}}},        // all-zero row
        {{{0, 1}, {0, 2}, {1, 5}}, {{1, 1}}},  // column twice
        {{{0, 1}, {3, 5}}, {{1, 1}}},          // column out of range
        {{{0, kNaN}, {1, 5}}, {{1, 1}}},       // NaN
        {{{0, HUGE_VAL}}, {{1, 1}}},           // infinity
    };
    for (size_t k = 0; k < rejected.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        TestMatrix m = TestMatrix::from_rows(rejected[k]);
        const CSRMatrix S = m.csr();
        luprep_pivot_result p{};
        luprep_error expected;
        const int status = luprep_pivot(&S, nullptr, &p, &expected);
        ASSERT_NE(status, LUPREP_OK);
        const SymmetricRun r = run_symmetric(S);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.error.status, expected.status);
        EXPECT_EQ(r.error.row, expected.row);
        EXPECT_EQ(r.error.col, expected.col);
        EXPECT_EQ(r.error.position, expected.position);
        EXPECT_STREQ(r.error.message, expected.message);
    }
    luprep_error error;
    EXPECT_EQ(luprep_symmetric_pivot(nullptr, nullptr, nullptr, &error), LUPREP_ERR_NULL_ARGUMENT);
    luprep_symmetric_result result;
    EXPECT_EQ(luprep_symmetric_pivot(nullptr, nullptr, &result, &error), LUPREP_ERR_NULL_ARGUMENT);
    EXPECT_EQ(result.scale, nullptr);
    luprep_free_symmetric_result(nullptr);  // does nothing
}

// A large matrix is probed for symmetry while static pivoting runs: a fault static pivoting
// rejects keeps its error (the probe reads it safely), and an asymmetric entry deep inside is
// still named exactly.
TEST(SymmetricErrors, LargeInputsAlongsideStaticPivoting) {
    const CsrArrays base = luprep_test::symmetrize(
        luprep_test::generate(luprep_test::Family::grid3d, 30000, 3), false);
    ASSERT_GE(base.nnz(), 100000);
    const int64_t row = base.n / 2;
    const auto p = (size_t)base.row_pointers[(size_t)row + 1] - 1;  // above the diagonal, so
    ASSERT_GT(base.col_indices[p], row);  // the first offending entry in storage order

    CsrArrays asymmetric = base;
    asymmetric.values[p] *= 1 + 0x1p-52;
    const SymmetricRun r = run_symmetric(asymmetric.view(), 4);
    ASSERT_EQ(r.status, LUPREP_ERR_NOT_SYMMETRIC);
    EXPECT_EQ(r.error.row, row);
    EXPECT_EQ(r.error.col, base.col_indices[p]);
    EXPECT_EQ(r.error.position, (int64_t)p);
    EXPECT_EQ(r.error.values[0], asymmetric.values[p]);
    EXPECT_EQ(r.error.values[1], base.values[p]);

    for (const int64_t bad_column : {base.n, (int64_t)-1}) {
        CsrArrays outside = base;
        outside.col_indices[p] = bad_column;
        const CSRMatrix S = outside.view();
        luprep_pivot_result ignored{};
        luprep_error expected;
        ASSERT_EQ(luprep_pivot(&S, nullptr, &ignored, &expected), LUPREP_ERR_COLUMN_INDEX);
        const SymmetricRun bad = run_symmetric(S, 4);
        EXPECT_EQ(bad.status, LUPREP_ERR_COLUMN_INDEX);
        EXPECT_STREQ(bad.error.message, expected.message);
    }
}

// The progress callback cancels the call: nothing is returned (run_symmetric checks that the
// result stays zeroed) and the status says so.
TEST(SymmetricErrors, CancelledByTheProgressCallback) {
    const CsrArrays S = luprep_test::symmetrize(
        luprep_test::generate(luprep_test::Family::wide_range, 60000, 4), false);
    const CSRMatrix view = S.view();
    luprep_options options{};
    options.size = sizeof options;
    options.progress = [](const luprep_progress *, void *) { return 1; };
    luprep_symmetric_result result;
    luprep_error error;
    const int status = luprep_symmetric_pivot(&view, &options, &result, &error);
    if (status == LUPREP_OK) {  // finished before the first report was due
        luprep_free_symmetric_result(&result);
        GTEST_SKIP() << "the call ended before its first progress report";
    }
    EXPECT_EQ(status, LUPREP_ERR_CANCELLED);
    EXPECT_EQ(error.status, LUPREP_ERR_CANCELLED);
    EXPECT_EQ(result.scale, nullptr);
    EXPECT_EQ(result.pivots, nullptr);
}

TEST(SymmetricErrors, EmptyMatrix) {
    TestMatrix m;
    const SymmetricRun r = run_symmetric(m.csr());
    EXPECT_EQ(r.status, LUPREP_OK);
    EXPECT_EQ(r.num_1x1, 0);
    EXPECT_EQ(r.num_2x2, 0);
}

// ---- structurally singular matrices ----

// [0 2 3; 2 0 0; 3 0 0] has structural rank 2. Static pivoting matches row 0 to column 1 and
// row 2 to column 0; row 1 and column 2 stay unmatched, so index 0 alone is matched as a row
// and as a column: d_0 = sqrt(r_0 / 3) * sqrt(c_0) = 1/sqrt(3) with r_0 = c_0 = 1. Then index
// 1: d_1 = 1 / (2 d_0) = sqrt(3)/2, and index 2: d_2 = 1 / (3 d_0) = 1/sqrt(3); both entries
// reach 1. The chain 2 -> 0 -> 1 (column 2 unmatched, row 1 unmatched) gives the pair (0, 2)
// and the 1x1 pivot 1.
TEST(SymmetricSingular, StarOfThreeWorkedByHand) {
    TestMatrix m = TestMatrix::from_rows({{{1, 2}, {2, 3}}, {{0, 2}}, {{0, 3}}});
    const SymmetricRun r = run_symmetric(m.csr());
    expect_all_properties(m.csr(), r);
    EXPECT_EQ(r.matched, 2);
    EXPECT_EQ(r.perm, (std::vector<int64_t>{1, -1, 0}));
    EXPECT_DOUBLE_EQ(r.scale[0], 1 / std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(r.scale[1], std::sqrt(3.0) / 2);
    EXPECT_DOUBLE_EQ(r.scale[2], 1 / std::sqrt(3.0));
    EXPECT_EQ(r.pivots, (std::vector<int64_t>{0, 2, 1}));
    EXPECT_EQ(r.num_2x2, 1);
}

// Every complete matching of [1 1 1; 1 0 0; 1 0 0] (zeros on the diagonal stored) uses a
// stored zero: static pivoting matches one at an enormous cost and its factors come out as 0
// and infinity. Every factor then comes from the rule: d_0 = 1/sqrt|a_00| = 1, and d_1 = d_2 =
// 1 / (1 * d_0) = 1. A chain of stored zeros that blocks the matching although the pattern has
// a complete one ends the same way: finite factors, every entry at most 1. In the third matrix
// the matched stored zero at (3, 3) spoils the duals without making rows 0 and 1's factors
// abnormal: d_0 from them would scale a_00 to 38, so every factor comes from the rule.
TEST(SymmetricSingular, StoredZerosInTheMatching) {
    TestMatrix forced =
        TestMatrix::from_rows({{{0, 1}, {1, 1}, {2, 1}}, {{0, 1}, {1, 0.0}}, {{0, 1}, {2, 0.0}}});
    const SymmetricRun r = run_symmetric(forced.csr());
    expect_all_properties(forced.csr(), r, false);
    EXPECT_EQ(r.scale, (std::vector<double>{1, 1, 1}));

    CsrArrays chain;  // (0, 0) = 1; (r, r-1) = (r-1, r) = 1 and a stored zero at (r, r)
    chain.n = 9;
    const auto add = [&chain](int64_t col, double value) {
        chain.col_indices.push_back(col);
        chain.values.push_back(value);
    };
    for (int64_t i = 0; i < 9; ++i) {
        if (i > 0) add(i - 1, 1);
        add(i, i == 0 ? 1 : 0.0);
        if (i < 8) add(i + 1, 1);
        chain.row_pointers.push_back(chain.nnz());
    }
    expect_all_properties(chain.view(), run_symmetric(chain.view()), false);

    TestMatrix spoiled = TestMatrix::from_rows({{{0, 244.48}, {1, 6.32}, {3, 0.0}},
                                                {{0, 6.32}, {2, 7.2}},
                                                {{1, 7.2}, {2, 0.00609375}, {3, 0.37}, {4, 5.72}},
                                                {{0, 0.0}, {2, 0.37}, {3, 0.0}},
                                                {{2, 5.72}}});
    expect_all_properties(spoiled.csr(), run_symmetric(spoiled.csr()), false);
}

// Whether index i is matched as a row and as a column.
bool index_matched(const SymmetricRun &r, int64_t i) {
    if (r.perm[(size_t)i] < 0) return false;
    return std::find(r.perm.begin(), r.perm.end(), i) != r.perm.end();
}

// Each unmatched index takes the largest factor its rule allows: one of its entries with an
// index scaled before it (or its diagonal) reaches 1, or none is nonzero and d_i = 1.
void expect_unmatched_factors_largest(const CSRMatrix &S, const SymmetricRun &r) {
    for (int64_t i = 0; i < S.num_row; ++i) {
        if (index_matched(r, i)) continue;
        double largest = 0;
        for (int64_t p = S.row_pointers[i]; p < S.row_pointers[i + 1]; ++p) {
            const int64_t j = S.col_indices[p];
            if (j > i && !index_matched(r, j)) continue;  // scaled after i
            largest = std::max(largest, r.scale[i] * std::fabs(S.csr_values[p]) * r.scale[j]);
        }
        if (largest == 0) {
            EXPECT_EQ(r.scale[i], 1.0) << "index " << i;
        } else {
            EXPECT_NEAR(largest, 1.0, kRounding) << "index " << i;
        }
    }
}

// Random symmetric patterns without a complete matching: a group of `lonely` indices without
// diagonal that link only to fewer partners among the others, over a nonsingular remainder;
// and sparse diagonal-free patterns where odd components leave indices unmatched.
CsrArrays singular_symmetric(int64_t n, uint64_t seed) {
    luprep_test::SplitMix64 stream(seed);
    const auto next = [&stream]() { return stream.next(); };
    const auto value = [&]() {
        const double magnitude =
            std::ldexp(1.0 + (double)(next() % 1000) / 1000, (int)(next() % 81) - 40);
        return next() % 2 ? magnitude : -magnitude;
    };
    const int64_t lonely = 2 + (int64_t)(next() % (uint64_t)(n / 4));
    const int64_t partners = 1 + (int64_t)(next() % (uint64_t)(lonely - 1));
    CsrArrays A;
    A.n = n;
    std::vector<std::vector<Entry>> rows((size_t)n);
    for (int64_t i = lonely; i < n; ++i) {
        if (next() % 3 != 0) rows[(size_t)i].push_back({i, value()});
        for (int k = 0; k < 2; ++k) {
            const int64_t j = lonely + (int64_t)(next() % (uint64_t)(n - lonely));
            if (j != i) rows[(size_t)i].push_back({j, value()});
        }
        if (rows[(size_t)i].empty()) rows[(size_t)i].push_back({i, value()});
    }
    for (int64_t i = 0; i < lonely; ++i) {
        rows[(size_t)i].push_back({lonely + (int64_t)(next() % (uint64_t)partners), value()});
    }
    for (int64_t i = 0; i < n; ++i) {
        auto &row = rows[(size_t)i];
        std::sort(row.begin(), row.end(),
                  [](const Entry &x, const Entry &y) { return x.col < y.col; });
        row.erase(std::unique(row.begin(), row.end(),
                              [](const Entry &x, const Entry &y) { return x.col == y.col; }),
                  row.end());
        for (const Entry &e : row) {
            A.col_indices.push_back(e.col);
            A.values.push_back(e.value);
        }
        A.row_pointers.push_back(A.nnz());
    }
    return luprep_test::symmetrize(A, seed % 2 == 0);
}

TEST(SymmetricSingular, BoundHoldsOnEveryEntryAndUnmatchedFactorsAreLargest) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const int64_t n = 8 + (int64_t)(seed * 37 % 300);
        const CsrArrays S = singular_symmetric(n, seed);
        const CSRMatrix view = S.view();
        const SymmetricRun r = run_symmetric(view);
        expect_all_properties(view, r);
        EXPECT_EQ(r.matched,
                  luprep_test::structural_rank(n, S.row_pointers.data(), S.col_indices.data()));
        EXPECT_LT(r.matched, n);  // the lonely indices have fewer partners than members
        expect_unmatched_factors_largest(view, r);
    }
}

}  // namespace
