// Static pivoting on hand-worked matrices: permutation, factors and phase counts; every error
// exit of the process-ending form with its exact message; the status-returning form's codes.
#include <gtest/gtest.h>

#if __has_include(<malloc.h>)
#include <malloc.h>  // mallopt (glibc)
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <luprep/pivoting.h>

#include "child_process.h"
#include "testing/pivot_fixture.h"
#include "testing/pivot_properties.h"
#include "testing/structural_rank.h"
#include "testing/worked_examples.h"

namespace {

using luprep_test::Entry;
using luprep_test::pivot;
using luprep_test::TestMatrix;
using luprep_test::worked_example_difference;
using luprep_test::worked_examples;
using luprep_test::WorkedExample;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class WorkedExamples : public ::testing::TestWithParam<WorkedExample> {};

TEST_P(WorkedExamples, GiveTheirPermutationAndFactors) {
    const WorkedExample &ex = GetParam();
    const auto r = pivot(TestMatrix::from_rows(ex.rows));
    ASSERT_EQ(r.status, LUPREP_OK) << r.message;
    EXPECT_EQ(worked_example_difference(ex, r.perm, r.iperm, r.row_scale, r.col_scale), "");
    EXPECT_EQ(r.stats.matched_by_search, ex.matched_by_search);
}

INSTANTIATE_TEST_SUITE_P(StaticPivoting, WorkedExamples, ::testing::ValuesIn(worked_examples()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StaticPivoting, ScaledMatchedEntriesAreOneAndOthersAtMostOne) {
    TestMatrix m = TestMatrix::from_rows(
        {{{0, 0.5}, {1, 1}, {2, 1}, {3, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}, {{0, 1}, {4, 1}}});
    const auto r = pivot(m);
    ASSERT_EQ(r.status, LUPREP_OK);
    EXPECT_EQ(
        luprep_test::scaling_fault(m.n(), m.ap.data(), m.ai.data(), m.ax.data(), r.perm.data(),
                                   r.row_scale.data(), r.col_scale.data(), 1e-12),
        "");
}

// Every diagonal position is stored, so a perfect matching exists on the pattern, but eight of
// them are explicit zeros: the only augmenting path from row 0 runs through all eight, its
// length overflows the search's bound, and row 0 stays unmatched. The outputs are those of an
// incomplete matching (factors 1, the unmatched column 8 given to row 0).
TEST(StaticPivoting, StoredZerosLeaveARowUnmatchedInAStructurallyNonsingularMatrix) {
    std::vector<std::vector<Entry>> rows = {{{0, 1.0}}};
    for (int64_t r = 1; r <= 8; ++r) rows.push_back({{r - 1, 1.0}, {r, 0.0}});
    TestMatrix m = TestMatrix::from_rows(rows);
    EXPECT_EQ(luprep_test::structural_rank(m.n(), m.ap.data(), m.ai.data()), 9);

    const auto r = pivot(m);
    ASSERT_EQ(r.status, LUPREP_OK) << r.message;
    EXPECT_EQ(r.perm, (std::vector<int64_t>{-1, 0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(r.iperm, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
    EXPECT_EQ(r.row_scale, std::vector<double>(9, 1.0));
    EXPECT_EQ(r.col_scale, std::vector<double>(9, 1.0));
    EXPECT_EQ(r.stats.matched, 8);
    EXPECT_EQ(r.stats.searches, 1);
    EXPECT_EQ(r.stats.failed_searches, 1);

    luprep_pivot_result result;
    CSRMatrix csr = m.csr();
    ASSERT_EQ(luprep_pivot(&csr, nullptr, &result, nullptr), LUPREP_OK);
    EXPECT_EQ(result.matched, 8);
    luprep_free_pivot_result(&result);
}

TEST(StaticPivoting, EmptyMatrixGivesEmptyOutputs) {
    TestMatrix m;  // n = 0: row pointers {0}, no entries
    const auto r = pivot(m);
    EXPECT_EQ(r.status, LUPREP_OK);
    EXPECT_TRUE(r.perm.empty());
    EXPECT_TRUE(r.iperm.empty());
    // n = 0 reads no array at all, not even the row pointers: they may be null.
    const CSRMatrix bare{};
    luprep_pivot_result result;
    EXPECT_EQ(luprep_pivot(&bare, nullptr, &result, nullptr), LUPREP_OK);
    EXPECT_EQ(result.n, 0);
    EXPECT_EQ(result.matched, 0);
    luprep_free_pivot_result(&result);
}

// One error record through a failed call (an all-zero row) and then a successful one: the
// success clears it, and the failure leaves the result zeroed.
TEST(StaticPivoting, SuccessClearsTheErrorRecord) {
    const TestMatrix good = TestMatrix::from_rows({{{0, 2}}, {{1, 3}}});
    const TestMatrix zero_row = TestMatrix::from_rows({{{0, 2}}, {{1, 0}}});
    luprep_error error;
    luprep_pivot_result result;
    std::memset(&result, 0x5A, sizeof result);  // garbage where the caller has nothing
    const CSRMatrix refused = zero_row.csr();
    EXPECT_EQ(luprep_pivot(&refused, nullptr, &result, &error), LUPREP_ERR_ZERO_ROW);
    EXPECT_STREQ(error.message, "row 1 (0-based) has no nonzero value: it stores only zeros");
    EXPECT_EQ(error.status, LUPREP_ERR_ZERO_ROW);
    EXPECT_EQ(error.row, 1);
    EXPECT_EQ(result.perm, nullptr);
    EXPECT_EQ(result.n, 0);
    const CSRMatrix accepted = good.csr();
    EXPECT_EQ(luprep_pivot(&accepted, nullptr, &result, &error), LUPREP_OK);
    EXPECT_STREQ(error.message, "");
    EXPECT_STREQ(error.reason, "");
    EXPECT_EQ(error.status, LUPREP_OK);
    EXPECT_EQ(error.row, -1);
    EXPECT_EQ(error.col, -1);
    EXPECT_EQ(error.position, -1);
    luprep_free_pivot_result(&result);
}

TEST(StaticPivoting, PhaseCountsOfASingularMatrix) {
    // Row 0 and row 1 compete for column 0 only: one search runs and fails.
    TestMatrix m = TestMatrix::from_rows({{{0, 1}}, {{0, 1}}});
    const auto r = pivot(m);
    EXPECT_EQ(r.stats.matched_first_assignment, 1);
    EXPECT_EQ(r.stats.matched_second_pass, 0);
    EXPECT_EQ(r.stats.searches, 1);
    EXPECT_EQ(r.stats.failed_searches, 1);
    EXPECT_EQ(r.stats.finished_columns, 1);
}

TEST(StaticPivoting, ProcessEndingFormPrintsTheTimingLineAndSameOutputs) {
    TestMatrix m = TestMatrix::from_rows({{{1, 2}}, {{1, 2}, {2, 1}}, {{0, 1}, {2, 1}}});
    const auto expected = pivot(m);
    int64_t *perm = nullptr, *iperm = nullptr;
    double *row_scale = nullptr, *col_scale = nullptr;
    ::testing::internal::CaptureStdout();
    static_pivoting_v2(m.ap.data(), m.ai.data(), m.ax.data(), m.n(), (int64_t)m.ai.size(), &perm,
                       &iperm, &row_scale, &col_scale);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(
        out, std::regex(R"(\[TIME INFO\]:static pivoting elapsed time: [0-9]+\.[0-9]{6} ms\n)")))
        << out;
    for (int64_t i = 0; i < m.n(); ++i) {
        EXPECT_EQ(perm[i], expected.perm[i]);
        EXPECT_EQ(iperm[i], expected.iperm[i]);
        EXPECT_EQ(row_scale[i], expected.row_scale[i]);
        EXPECT_EQ(col_scale[i], expected.col_scale[i]);
    }
    std::free(perm);
    std::free(iperm);
    std::free(row_scale);
    std::free(col_scale);
}

// ---- inputs the library refuses ----

struct BadInput {
    const char *name;
    int64_t n, nnz;
    std::vector<int64_t> ap, ai;
    std::vector<double> ax;
    int status;
    const char *message;  // the status forms' message, exactly
    // what the process-ending forms print after "[ERROR] file:line --- " where it differs from
    // `message` (their fixed words for the row pointers and the all-zero row), else null
    const char *fixed_words = nullptr;
};

const BadInput kBadInputs[] = {
    {"empty_row", 2, 1, {0, 1, 1}, {0}, {1}, LUPREP_ERR_EMPTY_ROW,
     "row 1 (0-based) has no entries: rowptr[1] = rowptr[2] = 1",
     "there exits zero row in matrix 1"},
    {"decreasing_row_pointer", 2, 2, {0, 2, 1}, {0, 1}, {1, 1}, LUPREP_ERR_DECREASING_ROWPTR,
     "the row pointers decrease at row 1 (0-based): rowptr[1] = 2 > rowptr[2] = 1",
     "rowptr[1] > rowptr[1 + 1]"},
    {"first_offending_row_wins", 3, 3, {0, 2, 1, 1}, {0, 1, 0}, {1, 1, 1},
     LUPREP_ERR_DECREASING_ROWPTR,
     "the row pointers decrease at row 1 (0-based): rowptr[1] = 2 > rowptr[2] = 1",
     "rowptr[1] > rowptr[1 + 1]"},
    {"all_zero_row", 2, 3, {0, 1, 3}, {0, 0, 1}, {1, 0.0, -0.0}, LUPREP_ERR_ZERO_ROW,
     "row 1 (0-based) has no nonzero value: it stores only zeros", "now_row_max = 0"},
    {"all_nan_row_counts_as_zero_row", 2, 2, {0, 1, 2}, {0, 1}, {1, kNaN}, LUPREP_ERR_ZERO_ROW,
     "row 1 (0-based) has no nonzero value: it stores only NaN", "now_row_max = 0"},
    {"zeros_and_nan_row", 2, 3, {0, 1, 3}, {0, 0, 1}, {1, -0.0, kNaN}, LUPREP_ERR_ZERO_ROW,
     "row 1 (0-based) has no nonzero value: it stores only zeros and NaN",
     "now_row_max = 0"},
    {"zero_row_takes_precedence_over_a_bad_column", 2, 2, {0, 1, 2}, {7, 1}, {1, 0},
     LUPREP_ERR_ZERO_ROW, "row 1 (0-based) has no nonzero value: it stores only zeros",
     "now_row_max = 0"},
    {"negative_order", -1, 0, {0}, {}, {}, LUPREP_ERR_NEGATIVE_SIZE,
     "matrix order n = -1 is negative"},
    {"negative_nnz", 1, -1, {0, 1}, {0}, {1}, LUPREP_ERR_NEGATIVE_SIZE,
     "number of stored entries nnz = -1 is negative"},
    {"row_pointers_start_below_zero", 1, 1, {-1, 1}, {0, 0}, {1, 1}, LUPREP_ERR_ROWPTR_RANGE,
     "rowptr[0] = -1 is negative"},
    {"row_pointers_end_beyond_nnz", 2, 2, {0, 1, 3}, {0, 1, 1}, {1, 1, 1},
     LUPREP_ERR_ROWPTR_RANGE, "rowptr[2] = 3 exceeds nnz = 2"},
    {"column_index_too_large", 2, 2, {0, 1, 2}, {0, 2}, {1, 1}, LUPREP_ERR_COLUMN_INDEX,
     "column index 2 at position 1 of row 1 is outside 0 .. 1"},
    {"column_index_negative", 2, 2, {0, 1, 2}, {-3, 1}, {1, 1}, LUPREP_ERR_COLUMN_INDEX,
     "column index -3 at position 0 of row 0 is outside 0 .. 1"},
    {"repeated_column_in_a_row", 2, 3, {0, 1, 3}, {0, 1, 1}, {1, 1, 2},
     LUPREP_ERR_DUPLICATE_ENTRY, "row 1 holds column 1 twice, at positions 1 and 2"},
    {"nan_value", 2, 3, {0, 1, 3}, {0, 0, 1}, {1, kNaN, 2}, LUPREP_ERR_NONFINITE_VALUE,
     "value nan at position 1 of row 1 (column 0) is not finite"},
    {"infinite_value", 1, 1, {0, 1}, {0}, {-kInf}, LUPREP_ERR_NONFINITE_VALUE,
     "value -inf at position 0 of row 0 (column 0) is not finite"},
    {"allocation_size_overflows", 1, INT64_MAX, {0, INT64_MAX}, {0}, {1}, LUPREP_ERR_OUT_OF_MEMORY,
     "out of memory allocating the working arrays queue, ans_queue, rowptr_tmp, save_tmp, "
     "fabs_value, max_value and the search's records (73786976294838206720 bytes) for n = 1, "
     "nnz = 9223372036854775807"},
};

void PrintTo(const BadInput &b, std::ostream *os) { *os << b.name; }

std::string escape_regex(const std::string &text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

CSRMatrix record_of(const BadInput &b) {
    return CSRMatrix{b.n, b.n, b.nnz, const_cast<int64_t *>(b.ap.data()),
                     const_cast<int64_t *>(b.ai.data()), const_cast<double *>(b.ax.data())};
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputs, StatusFormReturnsTheCodeAndWritesNoOutput) {
    const BadInput &b = GetParam();
    const CSRMatrix csr = record_of(b);
    luprep_pivot_result result;
    luprep_error error;
    const int status = luprep_pivot(&csr, nullptr, &result, &error);
    EXPECT_EQ(status, b.status);
    EXPECT_EQ(error.status, b.status);
    EXPECT_STREQ(error.message, b.message);
    EXPECT_EQ(result.perm, nullptr);
    EXPECT_EQ(result.iperm, nullptr);
    EXPECT_EQ(result.row_scale, nullptr);
    EXPECT_EQ(result.col_scale, nullptr);
}

TEST_P(BadInputs, ProcessEndingFormPrintsOneErrorLineAndExitsWithOne) {
    const BadInput &b = GetParam();
    const CSRMatrix csr = record_of(b);
    int64_t *perm = nullptr, *iperm = nullptr;
    double *row_scale = nullptr, *col_scale = nullptr;
    const std::string pattern =
        R"(^\[ERROR\] [^ ]+\.cpp:[0-9]+ --- )" +
        escape_regex(b.fixed_words != nullptr ? b.fixed_words : b.message) + "\n$";
    EXPECT_EXIT(static_pivoting(&csr, &perm, &iperm, &row_scale, &col_scale),
                ::testing::ExitedWithCode(1), pattern);
}

INSTANTIATE_TEST_SUITE_P(StaticPivoting, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const auto &info) { return std::string(info.param.name); });

// Short rows look for a repeated column among their own entries, long rows through a marker
// indexed by column: both must name the same positions, and a column held by an earlier row must
// never count as repeated. Rows 0 and 1 hold the same L columns (so the marker already holds
// row 0's positions when row 1 is checked); row 1 then repeats column 3.
TEST(StaticPivoting, RepeatedColumnIsFoundInShortAndLongRows) {
    for (const int64_t length : {2, 31, 32, 33, 40}) {
        SCOPED_TRACE(length);
        const int64_t n = 64;
        std::vector<int64_t> ap{0}, ai;
        std::vector<double> ax;
        for (int64_t row = 0; row < 2; ++row) {
            for (int64_t c = 0; c < length; ++c) ai.push_back(c);
            if (row == 1) ai.push_back(3 % length);
            ap.push_back((int64_t)ai.size());
        }
        for (int64_t row = 2; row < n; ++row) {
            ai.push_back(row);
            ap.push_back((int64_t)ai.size());
        }
        ax.assign(ai.size(), 1.0);
        const CSRMatrix csr{n, n, (int64_t)ai.size(), ap.data(), ai.data(), ax.data()};
        const auto r = pivot(csr);
        EXPECT_EQ(r.status, LUPREP_ERR_DUPLICATE_ENTRY);
        const std::string expected = "row 1 holds column " + std::to_string(3 % length) +
                                     " twice, at positions " + std::to_string(length + 3 % length) +
                                     " and " + std::to_string(2 * length);
        EXPECT_EQ(r.message, expected);
        EXPECT_TRUE(r.perm.empty());
    }
}

TEST(StaticPivoting, FailedMallocIsReportedAndNothingLeaks) {
    // 2^59 - 1 entries: the byte count of the working block (8 bytes per entry and a few lines
    // for the one row and column) still fits in size_t, so malloc itself is asked and fails.
    TestMatrix m = TestMatrix::from_rows({{{0, 1}}});
    CSRMatrix csr = m.csr();
    csr.nnz = INT64_MAX / 16;
    int64_t ends[] = {0, csr.nnz};  // one row of them (the arrays are never read)
    csr.row_pointers = ends;
    const auto r = pivot(csr);
    EXPECT_EQ(r.status, LUPREP_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(r.message,
              "out of memory allocating the working arrays queue, ans_queue, rowptr_tmp, "
              "save_tmp, fabs_value, max_value and the search's records (4611686018427388160 "
              "bytes) for n = 1, nnz = 576460752303423487");
    EXPECT_TRUE(r.perm.empty());
}

// In a child process: limits the address space to what is in use plus `room` bytes, runs static
// pivoting on one thread (a worker's stack would take address space of its own), prints its
// message and exits with its status.
[[noreturn, maybe_unused]] void pivot_with_room_for(const CSRMatrix &csr, uint64_t room) {
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 1 << 20);  // every large array in a mapping of its own
#endif
    const rlim_t limit = luprep_test::address_space_bytes() + room;
    const rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    luprep_options options{};
    options.num_threads = 1;
    luprep_pivot_result result;
    luprep_error error;
    const int status = luprep_pivot(&csr, &options, &result, &error);
    std::fprintf(stderr, "%s\n", error.message);
    std::_Exit(status);
}

// Each allocation of the memory plan in turn fails: a child process limits its address space
// to what it uses plus room for the allocations before it (and half of the failing one). The
// message must name what it was for and its size: the four outputs of 8 n bytes, then one block
// of the six other arrays (8 (5 n + nnz) bytes) and the search's part beyond them, with 32-bit
// records its queue and its copy of the column indices (4 n + 4 nnz bytes), and a cache line
// to start the records on. n = nnz = 2^18 and 2^20 (more columns than the column minima keep
// two arrays for on one thread, which share the block all the same).
TEST(StaticPivoting, EachFailedWorkingArrayIsNamedWithItsBytes) {
#ifdef LUPREP_TEST_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's own address space reservations defeat the limit";
#else
    if (luprep_test::address_space_bytes() == 0) {
        GTEST_SKIP() << "no /proc/self/statm with 4 KiB pages";
    }
    for (const int64_t n : {int64_t{1} << 18, int64_t{1} << 20}) {
        const struct {
            const char *name;
            uint64_t bytes;
        } allocations[] = {
            {"array col_perm", (uint64_t)n * 8},
            {"array row_perm", (uint64_t)n * 8},
            {"array col_scale_value", (uint64_t)n * 8},
            {"array row_scale_value", (uint64_t)n * 8},
            {"arrays queue, ans_queue, rowptr_tmp, save_tmp, fabs_value, max_value and the "
             "search's records",
             (uint64_t)n * 8 * 6 + (uint64_t)n * 4 * 2 + 64}};
        TestMatrix m;
        m.ap.resize((size_t)n + 1);
        m.ai.resize((size_t)n);
        m.ax.assign((size_t)n, 1.0);
        for (int64_t i = 0; i < n; ++i) {
            m.ap[i + 1] = i + 1;
            m.ai[i] = i;
        }
        const CSRMatrix csr = m.csr();
        uint64_t before = 0;  // room taken by the allocations before the failing one
        for (const auto &allocation : allocations) {
            SCOPED_TRACE(std::string(allocation.name) + ", n = " + std::to_string(n));
            const std::string expected = std::string("^out of memory allocating the working ") +
                                         allocation.name + " \\(" +
                                         std::to_string(allocation.bytes) +
                                         " bytes\\) for n = " + std::to_string(n) +
                                         ", nnz = " + std::to_string(n) + "\n$";
            EXPECT_EXIT(pivot_with_room_for(csr, before + allocation.bytes / 2),
                        ::testing::ExitedWithCode(LUPREP_ERR_OUT_OF_MEMORY), expected);
            before += allocation.bytes + 65536;
        }
    }
#endif
}

TEST(StaticPivoting, NullArgumentsAreRefused) {
    TestMatrix m = TestMatrix::from_rows({{{0, 1}}});
    CSRMatrix csr = m.csr();
    luprep_pivot_result result;
    EXPECT_EQ(luprep_pivot(nullptr, nullptr, &result, nullptr), LUPREP_ERR_NULL_ARGUMENT);
    EXPECT_EQ(luprep_pivot(&csr, nullptr, nullptr, nullptr), LUPREP_ERR_NULL_ARGUMENT);
    csr.col_indices = nullptr;
    EXPECT_EQ(luprep_pivot(&csr, nullptr, &result, nullptr), LUPREP_ERR_NULL_ARGUMENT);
    EXPECT_EQ(result.perm, nullptr);
}

}  // namespace
