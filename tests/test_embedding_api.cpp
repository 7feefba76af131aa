// The embedding API: luprep_pivot against the process-ending form, the structured error of each
// refused input, progress reports and cancellation, the options record's size rule, status
// names and the runtime version.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <luprep/luprep.h>

#include "testing/generators.h"
#include "testing/pivot_fixture.h"

namespace {

using luprep_test::TestMatrix;

std::vector<int64_t> as_vector(const int64_t *p, int64_t n) {
    return {p, p + n};
}
std::vector<double> as_vector(const double *p, int64_t n) {
    return {p, p + n};
}

// A failed call leaves the whole result record zeroed: no array, no count, no statistics.
void expect_zeroed(const luprep_pivot_result &r) {
    EXPECT_EQ(r.n, 0);
    EXPECT_EQ(r.perm, nullptr);
    EXPECT_EQ(r.iperm, nullptr);
    EXPECT_EQ(r.row_scale, nullptr);
    EXPECT_EQ(r.col_scale, nullptr);
    EXPECT_EQ(r.matched, 0);
    const luprep_pivot_stats &s = r.stats;
    for (const int64_t count :
         {s.matched_first_assignment, s.matched_second_pass, s.matched_by_search, s.searches,
          s.failed_searches, s.finished_columns, s.matched}) {
        EXPECT_EQ(count, 0);
    }
    for (const double ms :
         {s.cost_transform_ms, s.initial_matching_ms, s.augmenting_paths_ms, s.final_phase_ms}) {
        EXPECT_EQ(ms, 0.0);
    }
}

TEST(EmbeddingApi, PivotGivesTheSameBitsAsTheMessageForm) {
    // Complete, structurally singular and search-heavy matrices, with 1 and 4 threads.
    const std::vector<TestMatrix> matrices = {
        TestMatrix::from_rows({{{0, 4}, {1, 2}}, {{0, 4}, {1, 1}}, {{2, 3}}}),
        TestMatrix::from_rows({{{0, 2}}, {{0, 4}}, {{0, 1}, {1, 3}, {2, 8}}}),
        TestMatrix::from_rows({{{0, 1}}, {{0, 32}, {1, 1}}, {{1, 1}, {2, 0}}}),
    };
    for (TestMatrix m : matrices) {
        const luprep_test::PivotResult expected = luprep_test::pivot(m);
        for (int threads : {1, 4}) {
            luprep_options options{};
            options.num_threads = threads;
            luprep_pivot_result r;
            luprep_error error;
            CSRMatrix csr = m.csr();
            ASSERT_EQ(luprep_pivot(&csr, &options, &r, &error), LUPREP_OK);
            EXPECT_EQ(error.status, 0);
            EXPECT_EQ(error.row, -1);
            EXPECT_EQ(r.n, m.n());
            EXPECT_EQ(as_vector(r.perm, r.n), expected.perm);
            EXPECT_EQ(as_vector(r.iperm, r.n), expected.iperm);
            EXPECT_EQ(as_vector(r.row_scale, r.n), expected.row_scale);
            EXPECT_EQ(as_vector(r.col_scale, r.n), expected.col_scale);
            int64_t matched = 0;
            for (int64_t i = 0; i < r.n; ++i) matched += r.perm[i] >= 0;
            EXPECT_EQ(r.matched, matched);
            EXPECT_EQ(r.stats.matched, matched);
            luprep_free_pivot_result(&r);
            EXPECT_EQ(r.perm, nullptr);
            luprep_free_pivot_result(&r);  // a second call does nothing
        }
    }
}

struct Refusal {
    const char *name;
    TestMatrix matrix;
    int status;
    int64_t row, col, position;
};

TEST(EmbeddingApi, RefusedInputsNameTheirRowColumnAndPosition) {
    const double nan = std::nan("");
    const std::vector<Refusal> cases = {
        {"empty_row", TestMatrix{{0, 1, 1}, {0}, {1.0}}, LUPREP_ERR_EMPTY_ROW, 1, -1, -1},
        {"zero_row", TestMatrix::from_rows({{{0, 1}}, {{0, 0.0}, {1, -0.0}}}), LUPREP_ERR_ZERO_ROW,
         1, -1, -1},
        {"column_index", TestMatrix::from_rows({{{0, 1}}, {{1, 1}, {7, 2}}}),
         LUPREP_ERR_COLUMN_INDEX, 1, 7, 2},
        {"repeated_column", TestMatrix::from_rows({{{0, 1}, {1, 2}, {0, 3}}, {{1, 1}}}),
         LUPREP_ERR_DUPLICATE_ENTRY, 0, 0, 2},
        {"nan", TestMatrix::from_rows({{{0, 1}}, {{0, 2}, {1, nan}}}), LUPREP_ERR_NONFINITE_VALUE,
         1, 1, 2},
    };
    for (Refusal c : cases) {
        SCOPED_TRACE(c.name);
        CSRMatrix csr = c.matrix.csr();
        luprep_pivot_result r;
        std::memset(&r, 0x5A, sizeof r);
        luprep_error error;
        EXPECT_EQ(luprep_pivot(&csr, nullptr, &r, &error), c.status);
        EXPECT_EQ(error.status, c.status);
        EXPECT_EQ(error.row, c.row);
        EXPECT_EQ(error.col, c.col);
        EXPECT_EQ(error.position, c.position);
        EXPECT_EQ(error.line, -1);
        EXPECT_STRNE(error.message, "");
        EXPECT_STREQ(error.message, error.reason);
        expect_zeroed(r);  // nothing to free
    }
    luprep_error error;
    EXPECT_EQ(luprep_pivot(nullptr, nullptr, nullptr, &error), LUPREP_ERR_NULL_ARGUMENT);
}

// The status forms hold the row pointers to their definition, Ap[0] = 0 and Ap[n] = nnz: the
// entries outside that range would belong to no row and be silently left out. The solver's
// process-ending form reads the rows from Ap[0] to Ap[n] as it always has.
TEST(EmbeddingApi, StatusFormsRefuseEntriesOutsideTheRows) {
    const struct {
        const char *name;
        int64_t n, nnz;
        std::vector<int64_t> ap, ai;
        std::vector<double> ax;
        int64_t row;
        const char *message;
    } cases[] = {
        {"entries_before_the_first_row", 2, 3, {1, 2, 3}, {1, 0, 1}, {9, 1, 2}, 0,
         "rowptr[0] = 1, not 0: the 1 stored entries before it would belong to no row"},
        {"entries_after_the_last_row", 2, 4, {0, 1, 2}, {0, 1, 0, 1}, {1, 2, 9, 9}, 1,
         "rowptr[2] = 2, not nnz = 4: the 2 stored entries after it would belong to no row"},
        {"entries_without_rows", 0, 1, {0}, {0}, {1}, -1,
         "rowptr[0] = 0, not nnz = 1: the 1 stored entries after it would belong to no row"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CSRMatrix csr{c.n, c.n, c.nnz, const_cast<int64_t *>(c.ap.data()),
                            const_cast<int64_t *>(c.ai.data()), const_cast<double *>(c.ax.data())};
        luprep_pivot_result r;
        luprep_error error;
        EXPECT_EQ(luprep_pivot(&csr, nullptr, &r, &error), LUPREP_ERR_ROWPTR_RANGE);
        EXPECT_EQ(error.row, c.row);
        EXPECT_STREQ(error.message, c.message);
        expect_zeroed(r);
        luprep_symmetric_result s;
        EXPECT_EQ(luprep_symmetric_pivot(&csr, nullptr, &s, &error), LUPREP_ERR_ROWPTR_RANGE);
        EXPECT_STREQ(error.message, c.message);
        if (c.n == 0) continue;
        int64_t *perm, *iperm;
        double *rs, *cs;
        // The process-ending form: the rows from Ap[0] on, the 2 x 2 identity scaled by 1, 2.
        ::testing::internal::CaptureStdout();
        static_pivoting(&csr, &perm, &iperm, &rs, &cs);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::vector<int64_t>(perm, perm + 2), (std::vector<int64_t>{0, 1}));
        EXPECT_EQ(rs[0] * cs[0], 1.0);
        EXPECT_EQ(rs[1] * cs[1], 0.5);
        for (void *p : {(void *)perm, (void *)iperm, (void *)rs, (void *)cs}) std::free(p);
    }
}

// Progress reports: phases never go back, the search counts stay within what is needed; a
// callback that answers "stop" on its first call cancels.
struct Reports {
    std::vector<luprep_progress> seen;
    int stop_after = -1;  // cancel on this call (0-based), -1: never
};

int record(const luprep_progress *p, void *data) {
    auto *reports = static_cast<Reports *>(data);
    reports->seen.push_back(*p);
    return (int)reports->seen.size() - 1 == reports->stop_after;
}

// A matrix whose augmenting-path searches take well over the reporting interval (several
// intervals: the cancelled call must stop before the last report of the full one).
luprep_test::CsrArrays slow_matrix() {
    return luprep_test::generate(luprep_test::Family::wide_range, 100000, 7);
}

TEST(EmbeddingApi, ProgressIsReportedAndCancellationStopsTheCall) {
    const luprep_test::CsrArrays a = slow_matrix();
    const CSRMatrix csr = a.view();

    Reports all;
    luprep_options options{};
    options.progress = record;
    options.progress_data = &all;
    luprep_pivot_result r;
    ASSERT_EQ(luprep_pivot(&csr, &options, &r, nullptr), LUPREP_OK);
    ASSERT_GE(all.seen.size(), 2u) << "the searches should take several reporting intervals";
    for (size_t k = 1; k < all.seen.size(); ++k) {
        EXPECT_LE(all.seen[k - 1].phase, all.seen[k].phase);
        EXPECT_LE(all.seen[k - 1].elapsed_ms, all.seen[k].elapsed_ms);
        // at most one report per ~100 ms (the clock's granularity aside)
        EXPECT_GE(all.seen[k].elapsed_ms - all.seen[k - 1].elapsed_ms, 90.0);
    }
    for (const luprep_progress &p : all.seen) {
        if (p.phase != LUPREP_PHASE_AUGMENTING_PATHS) continue;
        EXPECT_GE(p.done, 0);
        EXPECT_LE(p.done, p.total);
    }

    Reports stop;
    stop.stop_after = 0;
    options.progress_data = &stop;
    luprep_pivot_result cancelled;
    luprep_error error;
    EXPECT_EQ(luprep_pivot(&csr, &options, &cancelled, &error), LUPREP_ERR_CANCELLED);
    EXPECT_EQ(error.status, LUPREP_ERR_CANCELLED);
    EXPECT_EQ(stop.seen.size(), 1u);
    expect_zeroed(cancelled);
    // The stop came at the first report, long before the uncancelled run ended.
    EXPECT_LT(stop.seen[0].elapsed_ms, all.seen.back().elapsed_ms);
    luprep_free_pivot_result(&r);
}

TEST(EmbeddingApi, OptionsOfAnOlderShorterRecordAreReadOnlyAsFarAsTheirSize) {
    // A caller that knew only `size` and `num_threads`: whatever follows in memory is ignored.
    luprep_options options;
    std::memset(&options, 0x7F, sizeof options);  // garbage where an old caller has nothing
    options.size = offsetof(luprep_options, num_threads) + sizeof(int);
    options.num_threads = 2;
    TestMatrix m = TestMatrix::from_rows({{{0, -5}}});
    CSRMatrix csr = m.csr();
    luprep_pivot_result r;
    ASSERT_EQ(luprep_pivot(&csr, &options, &r, nullptr), LUPREP_OK);  // no callback is called
    EXPECT_EQ(r.row_scale[0], 0.2);
    luprep_free_pivot_result(&r);
}

// The one table of status codes: every code once, each with a token and the message that
// luprep_status_string gives; the earlier reader names are the same codes.
TEST(EmbeddingApi, StatusTableNamesEveryCodeOnce) {
    struct Row {
        const char *name;
        int value;
        const char *token, *message;
    };
#define LUPREP_STATUS_ROW_(name, value, token, message) Row{#name, value, token, message},
    const std::vector<Row> table = {LUPREP_STATUS_TABLE(LUPREP_STATUS_ROW_)};
#undef LUPREP_STATUS_ROW_
    std::vector<int> values;
    for (const Row &row : table) {
        EXPECT_STREQ(luprep_status_string(row.value), row.message) << row.name;
        EXPECT_STRNE(row.message, "unknown status") << row.name;
        EXPECT_NE(row.token[0], '\0') << row.name;
        EXPECT_EQ(std::string(row.name).rfind("LUPREP_", 0), 0u) << row.name;
        values.push_back(row.value);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::adjacent_find(values.begin(), values.end()), values.end()) << "a repeated code";
    // The values of the codes callers compiled against before the table.
    EXPECT_EQ(LUPREP_ERR_EMPTY_ROW, 1);
    EXPECT_EQ(LUPREP_ERR_OUT_OF_MEMORY, 9);
    EXPECT_EQ(LUPREP_ERR_NULL_ARGUMENT, 10);
    EXPECT_EQ(LUPREP_ERR_CANCELLED, 11);
    EXPECT_EQ(LUPREP_ERR_NOT_SYMMETRIC, 12);
    EXPECT_EQ(LUPREP_MM_ERR_OPEN, 21);
    EXPECT_EQ(LUPREP_MM_ERR_INVALID_MATRIX, 35);
    EXPECT_EQ(LUPREP_MM_OK, LUPREP_OK);
    EXPECT_EQ(LUPREP_MM_ERR_NULL_ARGUMENT, LUPREP_ERR_NULL_ARGUMENT);
    EXPECT_EQ(LUPREP_MM_ERR_OUT_OF_MEMORY, LUPREP_ERR_OUT_OF_MEMORY);
    for (int retired : {-77, 20, 33})
        EXPECT_STREQ(luprep_status_string(retired), "unknown status") << retired;
    EXPECT_STREQ(luprep_status_string(LUPREP_ERR_EMPTY_ROW), "a row has no entries");
}

TEST(EmbeddingApi, RuntimeVersionMatchesTheHeaders) {
    int major = -1, minor = -1, patch = -1;
    EXPECT_STREQ(luprep_version(&major, &minor, &patch), LUPREP_VERSION_STRING);
    EXPECT_EQ(major, LUPREP_VERSION_MAJOR);
    EXPECT_EQ(minor, LUPREP_VERSION_MINOR);
    EXPECT_EQ(patch, LUPREP_VERSION_PATCH);
    EXPECT_STREQ(luprep_version(nullptr, nullptr, nullptr), LUPREP_VERSION_STRING);
}

}  // namespace
