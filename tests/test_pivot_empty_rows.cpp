// Static pivoting with empty and all-zero rows accepted: what is left out, what is still
// refused, where errors point, and the structural rank that tells the two kinds of incomplete
// matching apart. (The outputs themselves are compared with the oracle bit for bit in
// test_pivoting_differential.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <luprep/pivoting.h>
#include <luprep/symmetric.h>

#include "testing/pivot_fixture.h"

namespace {

using luprep_test::TestMatrix;

luprep_options accepting(int threads = 0) {
    luprep_options o{};
    o.size = sizeof o;
    o.num_threads = threads;
    o.accept_empty_rows = 1;
    return o;
}

// 5 x 5: row 1 empty, row 3 holds only zeros, the rest a cycle that leaves columns 1 and 3 to
// no one else.
TestMatrix mixed_rows() {
    return TestMatrix::from_rows({{{0, 2.0}, {2, 1.0}},
                                  {},
                                  {{2, 4.0}, {4, 1.0}},
                                  {{1, 0.0}, {3, -0.0}},
                                  {{4, 3.0}, {0, 1.0}}});
}

TEST(EmptyRows, AreLeftUnmatchedWithFactorOne) {
    const TestMatrix m = mixed_rows();
    const CSRMatrix S = m.csr();
    for (const int threads : {1, 4}) {
        const luprep_options o = accepting(threads);
        luprep_pivot_result r{};
        luprep_error e;
        ASSERT_EQ(luprep_pivot(&S, &o, &r, &e), LUPREP_OK) << e.message;
        EXPECT_EQ(r.matched, 3);
        EXPECT_EQ(r.empty_rows, 2);
        EXPECT_EQ(r.perm[1], -1);
        EXPECT_EQ(r.perm[3], -1);
        EXPECT_EQ(r.row_scale[1], 1.0);
        EXPECT_EQ(r.row_scale[3], 1.0);
        EXPECT_EQ(r.stats.failed_searches, 2);  // their searches find no path
        // the stored zeros of row 3 could match it: the pattern's rank is 4 of 5
        EXPECT_EQ(r.structural_rank, 4);
        std::vector<int> seen(5, 0);
        for (int64_t c = 0; c < 5; ++c) ++seen[(size_t)r.iperm[c]];
        EXPECT_EQ(seen, std::vector<int>(5, 1));
        luprep_free_pivot_result(&r);
    }
    // without the option: refused as before, with the first offending row
    luprep_pivot_result r{};
    luprep_error e;
    EXPECT_EQ(luprep_pivot(&S, nullptr, &r, &e), LUPREP_ERR_EMPTY_ROW);
    EXPECT_EQ(e.row, 1);
}

struct Refused {
    const char *name;
    std::vector<std::vector<luprep_test::Entry>> rows;
    int status;
    int64_t row, position;
};

// What the option does not excuse; positions are those of the caller's arrays although the
// zero rows before the offender were left out.
TEST(EmptyRows, OtherFaultsAreStillReportedWhereTheyAre) {
    const double nan = std::nan("");
    const std::vector<Refused> cases = {
        {"zeros and NaN", {{{0, 1.0}}, {{0, 0.0}, {1, nan}}}, LUPREP_ERR_ZERO_ROW, 1, -1},
        {"repeat after a zero row",
         {{{0, 0.0}, {1, 0.0}}, {{0, 1.0}}, {{1, 1.0}, {2, 2.0}, {1, 3.0}}},
         LUPREP_ERR_DUPLICATE_ENTRY, 2, 5},
        {"infinity after a zero row", {{{1, 0.0}}, {{0, 1.0}, {1, INFINITY}}, {{2, 1.0}}},
         LUPREP_ERR_NONFINITE_VALUE, 1, 2},
        {"column out of range after a zero row", {{{0, -0.0}}, {{7, 1.0}}},
         LUPREP_ERR_COLUMN_INDEX, 1, 1},
    };
    for (const Refused &k : cases) {
        SCOPED_TRACE(k.name);
        const TestMatrix m = TestMatrix::from_rows(k.rows);
        const CSRMatrix S = m.csr();
        const luprep_options o = accepting();
        luprep_pivot_result r{};
        luprep_error e;
        EXPECT_EQ(luprep_pivot(&S, &o, &r, &e), k.status) << e.message;
        EXPECT_EQ(e.row, k.row);
        EXPECT_EQ(e.position, k.position);
        EXPECT_EQ(r.perm, nullptr);
    }
    // decreasing row pointers are no empty row
    std::vector<int64_t> ap{0, 2, 1, 2}, ai{0, 1};
    std::vector<double> ax{1.0, 1.0};
    CSRMatrix S{3, 3, 2, ap.data(), ai.data(), ax.data()};
    const luprep_options o = accepting();
    luprep_pivot_result r{};
    luprep_error e;
    EXPECT_EQ(luprep_pivot(&S, &o, &r, &e), LUPREP_ERR_DECREASING_ROWPTR);
}

// Every row empty, fewer entries than rows, and no entry arrays at all.
TEST(EmptyRows, MatricesWithFewOrNoEntries) {
    std::vector<int64_t> ap{0, 0, 0, 0};
    CSRMatrix S{3, 3, 0, ap.data(), nullptr, nullptr};
    const luprep_options o = accepting();
    luprep_pivot_result r{};
    luprep_error e;
    ASSERT_EQ(luprep_pivot(&S, &o, &r, &e), LUPREP_OK) << e.message;
    EXPECT_EQ(r.matched, 0);
    EXPECT_EQ(r.empty_rows, 3);
    EXPECT_EQ(r.structural_rank, 0);
    EXPECT_EQ(std::vector<int64_t>(r.iperm, r.iperm + 3), (std::vector<int64_t>{0, 1, 2}));
    luprep_free_pivot_result(&r);
    // a 40 x 40 matrix with one entry: the shifted factors need room for 40 columns
    TestMatrix one;
    one.ai = {7};
    one.ax = {0x1p-1060};
    one.ap.assign(41, 1);
    one.ap[0] = 0;
    const CSRMatrix T = one.csr();
    ASSERT_EQ(luprep_pivot(&T, &o, &r, &e), LUPREP_OK) << e.message;
    EXPECT_EQ(r.matched, 1);
    EXPECT_EQ(r.empty_rows, 39);
    luprep_free_pivot_result(&r);
}

// The structural rank against the matching: structurally singular, or stored zeros in the way.
TEST(EmptyRows, StructuralRankTellsSingularFromBlockedByZeros) {
    // every diagonal position stored, but row 0's only way runs through stored zeros
    std::vector<std::vector<luprep_test::Entry>> rows{{{0, 1.0}}};
    for (int64_t r = 1; r < 9; ++r) rows.push_back({{r - 1, 1.0}, {r, 0.0}});
    const TestMatrix blocked = TestMatrix::from_rows(rows);
    const TestMatrix singular =
        TestMatrix::from_rows({{{0, 1.0}, {1, 1.0}}, {{0, 2.0}}, {{0, 3.0}}});
    const TestMatrix complete = TestMatrix::from_rows({{{1, 1.0}}, {{0, 2.0}}});
    struct Case {
        const TestMatrix *m;
        int64_t matched, rank;
    };
    for (const Case &k : {Case{&blocked, 8, 9}, Case{&singular, 2, 2}, Case{&complete, 2, 2}}) {
        const CSRMatrix S = k.m->csr();
        luprep_pivot_result r{};
        ASSERT_EQ(luprep_pivot(&S, nullptr, &r, nullptr), LUPREP_OK);
        EXPECT_EQ(r.matched, k.matched);
        EXPECT_EQ(r.structural_rank, k.rank);
        EXPECT_EQ(r.empty_rows, 0);
        luprep_free_pivot_result(&r);
    }
}

// Many rows and few entries: the cost transform runs on one thread while the loops over the
// columns run on several (the default count), which once read the minima where that transform
// had not put them. Every thread count gives the bits of one.
TEST(EmptyRows, FewEntriesOnManyColumnsGiveTheBitsOfOneThread) {
    constexpr int64_t n = 300000;
    std::vector<int64_t> rows(1, 0), cols;
    std::vector<double> values;
    for (int64_t i = 0; i < n; ++i) {
        if (i % 4 == 0) {  // every fourth row holds its diagonal
            cols.push_back(i);
            values.push_back(2.0 + (double)(i % 3));
        }
        rows.push_back((int64_t)cols.size());
    }
    const CSRMatrix S{n, n, (int64_t)cols.size(), rows.data(), cols.data(), values.data()};
    const luprep_options one = accepting(1);
    luprep_pivot_result want{};
    ASSERT_EQ(luprep_pivot(&S, &one, &want, nullptr), LUPREP_OK);
    EXPECT_EQ(want.matched, n / 4);
    for (const int threads : {0, 4}) {
        const luprep_options o = accepting(threads);
        luprep_pivot_result r{};
        luprep_error e;
        ASSERT_EQ(luprep_pivot(&S, &o, &r, &e), LUPREP_OK) << e.message;
        EXPECT_EQ(std::vector<int64_t>(r.perm, r.perm + n),
                  std::vector<int64_t>(want.perm, want.perm + n)) << threads << " threads";
        EXPECT_EQ(std::memcmp(r.row_scale, want.row_scale, n * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(r.col_scale, want.col_scale, n * sizeof(double)), 0);
        luprep_free_pivot_result(&r);
    }
    luprep_free_pivot_result(&want);
}

// The symmetric form passes the option on: an empty row and column of a symmetric matrix.
TEST(EmptyRows, SymmetricFormAcceptsThemToo) {
    const TestMatrix m = TestMatrix::from_rows({{{0, 2.0}, {2, 1.0}}, {}, {{0, 1.0}, {2, 3.0}}});
    const CSRMatrix S = m.csr();
    const luprep_options o = accepting();
    luprep_symmetric_result r{};
    luprep_error e;
    ASSERT_EQ(luprep_symmetric_pivot(&S, &o, &r, &e), LUPREP_OK) << e.message;
    EXPECT_EQ(r.pivot.matched, 2);
    EXPECT_EQ(r.pivot.perm[1], -1);
    luprep_free_symmetric_result(&r);
    EXPECT_EQ(luprep_symmetric_pivot(&S, nullptr, &r, &e), LUPREP_ERR_EMPTY_ROW);
}

}  // namespace
