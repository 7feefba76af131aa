// Differential test of static pivoting: the library's outputs must equal, bit for bit, those of
// the independent oracle in tests/reference on many seeded, tie-heavy random matrices, and the
// library's matching heap must move exactly as the oracle's on random operation sequences.
//
// Doubles are compared by their bits, so NaN payloads, -0.0 and infinities all count.
#include <luprep/pivoting.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "testing/hash.h"
#include "testing/pivot_fixture.h"
#include "testing/random_stream.h"
#include "testing/reference/reference_pivoting.h"
#include "testing/worked_examples.h"

namespace {

using luprep_test::fnv1a;
using luprep_test::PivotResult;
using luprep_test::SplitMix64;
using luprep_test::TestMatrix;

uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::string hex(double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", x);
    return buf;
}

// ---------------------------------------------------------------------------------------------
// Matrices.

// Rows as "col:value" pairs with exact (hexadecimal) values, for reproducing a failure.
std::string describe(const TestMatrix &m) {
    std::string s = "n = " + std::to_string(m.n()) + ", rows (col:value in storage order):\n";
    for (int64_t i = 0; i < m.n(); ++i) {
        s += "  row " + std::to_string(i) + ":";
        for (int64_t j = m.ap[i]; j < m.ap[i + 1]; ++j) {
            s += " " + std::to_string(m.ai[j]) + ":" + hex(m.ax[j]);
        }
        s += "\n";
    }
    return s;
}

enum class Values {
    SmallSet,     // +-{1, 2, 4, 0.5}: many equal costs
    WideRange,    // random mantissa, binary exponent over almost the whole double range
    Pattern,      // one value for the whole matrix: every cost is 0
    Mixed,        // small-set values with a sprinkling of wide ones
    Extremes,     // small-set values and magnitudes near both ends of the range (subnormals too)
    FewExtremes,  // the same with one entry in a hundred near either end
};

// One family of random matrices.
struct Family {
    const char *name;
    int count;                // matrices generated
    int64_t n_min, n_max;     // order
    int64_t row_entries_max;  // entries per sparse row: uniform in 1 .. this (capped at n)
    Values values;
    double zero_share;          // entries stored as 0.0 or -0.0 (each row keeps a nonzero)
    double empty_column_share;  // columns that get no entry (structurally singular)
    double dense_row_share;     // rows holding every column that may have entries
    double hot_columns;         // 0: columns uniform; larger: rows crowd into the low columns
    bool shuffled;              // random storage order within rows instead of increasing
    double empty_row_share = 0;  // rows left empty or holding only zeros (accepted rows)
};

double draw_value(SplitMix64 &rng, Values kind, double pattern_value) {
    static const double small_set[] = {1.0, 2.0, 4.0, 0.5};
    const double sign = rng.chance(0.5) ? 1.0 : -1.0;
    switch (kind) {
        case Values::SmallSet:
            return sign * small_set[rng.below(4)];
        case Values::Pattern:
            return pattern_value;
        case Values::WideRange:
            return sign * std::ldexp(1.0 + rng.unit(), static_cast<int>(rng.between(-1070, 1020)));
        case Values::Mixed:
            if (rng.chance(0.15)) {
                return sign * std::ldexp(1.0 + rng.unit(), static_cast<int>(rng.between(-60, 60)));
            }
            return sign * small_set[rng.below(4)];
        case Values::Extremes:
        case Values::FewExtremes:
            if (kind == Values::FewExtremes && !rng.chance(0.01)) {
                return sign * small_set[rng.below(4)];
            }
            if (rng.chance(0.3)) {
                return sign *
                       std::ldexp(1.0 + rng.unit(), static_cast<int>(rng.between(900, 1023)));
            }
            if (rng.chance(0.45)) {
                return sign *
                       std::ldexp(1.0 + rng.unit(), static_cast<int>(rng.between(-1075, -900)));
            }
            return sign * small_set[rng.below(4)];
    }
    return 1.0;
}

TestMatrix generate(const Family &f, SplitMix64 &rng) {
    static const double pattern_values[] = {1.0, 3.5, -2.0, 0x1p-1000, 0x1.8p+1000};
    const double pattern_value = pattern_values[rng.below(5)];
    TestMatrix m;
    const int64_t n = rng.between(f.n_min, f.n_max);

    std::vector<int64_t> allowed;  // columns that may hold entries
    for (int64_t c = 0; c < n; ++c) {
        if (!rng.chance(f.empty_column_share)) allowed.push_back(c);
    }
    if (allowed.empty()) allowed.push_back(rng.below(n));
    const auto n_allowed = static_cast<int64_t>(allowed.size());

    std::vector<int64_t> seen_in_row(static_cast<size_t>(n), -1);
    for (int64_t i = 0; i < n; ++i) {
        const size_t row_start = m.ai.size();
        if (rng.chance(f.dense_row_share)) {
            m.ai.insert(m.ai.end(), allowed.begin(), allowed.end());
        } else {
            const int64_t want = rng.between(1, std::min(f.row_entries_max, n_allowed));
            // Distinct columns by rejection; a crowded row may end up with fewer than wanted.
            for (int64_t attempt = 0, got = 0; got < want && attempt < 20 * want; ++attempt) {
                const double u = rng.unit();
                const auto k = f.hot_columns > 0
                                   ? static_cast<int64_t>(static_cast<double>(n_allowed) *
                                                          std::pow(u, 1.0 + f.hot_columns))
                                   : rng.below(n_allowed);
                const int64_t col = allowed[static_cast<size_t>(std::min(k, n_allowed - 1))];
                if (seen_in_row[col] == i) continue;
                seen_in_row[col] = i;
                m.ai.push_back(col);
                ++got;
            }
        }
        const auto first = m.ai.begin() + static_cast<std::ptrdiff_t>(row_start);
        if (f.shuffled) {
            for (auto k = static_cast<int64_t>(m.ai.end() - first) - 1; k > 0; --k) {
                std::swap(first[k], first[rng.below(k + 1)]);
            }
        } else {
            std::sort(first, m.ai.end());
        }

        bool has_nonzero = false;
        for (size_t j = row_start; j < m.ai.size(); ++j) {
            double v = draw_value(rng, f.values, pattern_value);
            if (rng.chance(f.zero_share)) v = rng.chance(0.5) ? 0.0 : -0.0;
            has_nonzero = has_nonzero || v != 0.0;
            m.ax.push_back(v);
        }
        if (!has_nonzero) {
            const double v = draw_value(rng, f.values, pattern_value);
            m.ax[row_start +
                 static_cast<size_t>(rng.below(static_cast<int64_t>(m.ai.size() - row_start)))] = v;
        }
        if (rng.chance(f.empty_row_share)) {  // no entries, or only zeros of either sign
            if (rng.chance(0.5)) {
                m.ai.resize(row_start);
                m.ax.resize(row_start);
            } else {
                for (size_t j = row_start; j < m.ax.size(); ++j) m.ax[j] = rng.chance(0.5) ? 0.0 : -0.0;
            }
        }
        m.ap.push_back(static_cast<int64_t>(m.ai.size()));
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Comparison of the library with the oracle.

// How the library is called: the status form with the defaults, or luprep_pivot with a thread
// count and an index width for the search state (64 forces the wide path on small matrices).
struct Call {
    const char *name;
    bool options;
    int threads;
    int index_width;
    bool accept_empty_rows = false;
};
// Outputs may depend on neither the path nor the thread count (an explicit thread count is used
// even for the smallest matrix, so the parts are tiny). Every matrix goes through the first two;
// the threaded call, which starts threads for each of its parallel loops, through every fourth
// small matrix and every larger one.
// With empty rows accepted, a matrix without such rows gives what it gives without the option,
// and one with them what the oracle gives under the same rule (the other calls refuse it).
const Call kCalls[] = {{"status form, defaults", false, 0, 0},
                       {"64-bit search state, 1 thread", true, 1, 64},
                       {"32-bit search state, 4 threads", true, 4, 0},
                       {"empty rows accepted, 64-bit, 1 thread", true, 1, 64, true},
                       {"empty rows accepted, 32-bit, 3 threads", true, 3, 0, true}};

PivotResult run_library(const TestMatrix &m, const Call &call) {
    if (!call.options) return luprep_test::pivot(m);
    PivotResult r;
    const CSRMatrix S = m.csr();
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = call.threads;
    options.index_width = call.index_width;
    options.accept_empty_rows = call.accept_empty_rows ? 1 : 0;
    luprep_pivot_result result{};
    luprep_error error{};
    r.status = luprep_pivot(&S, &options, &result, &error);
    r.message = error.message;
    if (r.status == LUPREP_OK) {
        r.stats = result.stats;
        luprep_test::take_outputs(m.n(), result.perm, result.iperm, result.row_scale,
                                  result.col_scale, r);
    }
    return r;
}

// First difference between two results, as a readable line; empty when they are identical.
std::string first_difference(const PivotResult &lib, const reference::Pivoting &ref) {
    auto size_line = [](const char *name, size_t a, size_t b) {
        return std::string(name) + " has " + std::to_string(a) + " elements, reference " +
               std::to_string(b);
    };
    auto ints = [&](const char *name, const std::vector<int64_t> &a,
                    const std::vector<int64_t> &b) -> std::string {
        if (a.size() != b.size()) return size_line(name, a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i]) {
                return std::string(name) + "[" + std::to_string(i) + "]: library " +
                       std::to_string(a[i]) + ", reference " + std::to_string(b[i]);
            }
        }
        return "";
    };
    auto doubles = [&](const char *name, const std::vector<double> &a,
                       const std::vector<double> &b) -> std::string {
        if (a.size() != b.size()) return size_line(name, a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            if (bits_of(a[i]) != bits_of(b[i])) {
                return std::string(name) + "[" + std::to_string(i) + "]: library " + hex(a[i]) +
                       ", reference " + hex(b[i]);
            }
        }
        return "";
    };
    for (const std::string &d :
         {ints("perm", lib.perm, ref.perm), ints("iperm", lib.iperm, ref.iperm),
          doubles("row_scale", lib.row_scale, ref.row_scale),
          doubles("col_scale", lib.col_scale, ref.col_scale)}) {
        if (!d.empty()) return d;
    }
    return "";
}

// Runs library and oracle on m; on a difference returns a failure that shows it and the matrix.
::testing::AssertionResult same_as_reference(const TestMatrix &m,
                                             reference::Counters *counters = nullptr,
                                             bool threaded = true, bool empty_rows = false) {
    const reference::Pivoting ref = reference::static_pivoting(
        m.n(), m.ap.data(), m.ai.data(), m.ax.data(), counters, empty_rows);
    for (const Call &call : kCalls) {
        if (call.threads > 1 && !threaded) continue;
        const PivotResult lib = run_library(m, call);
        if (empty_rows && !call.accept_empty_rows) {
            if (lib.status == LUPREP_ERR_EMPTY_ROW || lib.status == LUPREP_ERR_ZERO_ROW) continue;
            if (lib.status == LUPREP_OK && lib.perm == ref.perm) continue;  // no such row drawn
            return ::testing::AssertionFailure()
                   << call.name << ": status " << lib.status << " for a matrix with empty rows\n"
                   << describe(m);
        }
        if (lib.status != LUPREP_OK) {
            return ::testing::AssertionFailure()
                   << call.name << ": library rejected a valid matrix (status " << lib.status
                   << ": " << lib.message << ")\n"
                   << describe(m);
        }
        const std::string difference = first_difference(lib, ref);
        if (!difference.empty()) {
            return ::testing::AssertionFailure() << call.name << ": " << difference << "\n"
                                                 << describe(m);
        }
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Random families.

constexpr double kNo = 0.0;

// clang-format off
const Family kFamilies[] = {
    // name                count   n range  row  values              zeros empty dense  hot shuffled
    {"small_set_sorted",    7500,   1,  12,   4, Values::SmallSet,   kNo,  kNo,  kNo,   0, false},
    {"small_set_shuffled",  7500,   1,  12,   5, Values::SmallSet,   kNo,  kNo,  kNo,   0, true },
    {"small_set_crowded",   7500,   2,  12,   4, Values::SmallSet,   kNo,  kNo,  0.1,   2, true },
    {"wide_range",          4500,   1,  12,   5, Values::WideRange,  kNo,  kNo,  kNo,   1, true },
    {"pattern",             4500,   1,  12,   4, Values::Pattern,    kNo,  0.1,  0.1,   1, true },
    {"stored_zeros",        7500,   1,  12,   5, Values::SmallSet,   0.3,  kNo,  0.1,   1, true },
    {"stored_zeros_wide",   4500,   1,  12,   6, Values::WideRange,  0.25, kNo,  0.1,   1, true },
    {"stored_zeros_heavy",  9000,   3,  12,   4, Values::Mixed,      0.5,  kNo,  0.1,   1, true },
    {"singular",            6000,   1,  12,   4, Values::SmallSet,   0.1,  0.25, 0.05,  1, true },
    {"dense_rows",          4500,   1,  12,   3, Values::Mixed,      0.05, kNo,  0.4,   0, true },
    {"mixed",               6000,   1,  12,   6, Values::Mixed,      0.1,  0.05, 0.1,   1, true },
    {"medium_small_set",     120,  50, 300,   8, Values::SmallSet,   kNo,  kNo,  0.01,  1, true },
    {"medium_crowded",       120,  50, 300,   6, Values::SmallSet,   0.05, kNo,  0.02,  3, true },
    {"medium_wide_zeros",     80,  50, 300,   8, Values::WideRange,  0.1,  kNo,  0.01,  1, true },
    {"medium_singular",       80,  50, 300,   5, Values::Mixed,      0.05, 0.1,  0.02,  1, true },
    {"medium_pattern",        60,  50, 300,   6, Values::Pattern,    kNo,  0.02, 0.01,  2, true },
    {"medium_sorted",         60,  50, 300,  10, Values::SmallSet,   0.02, kNo,  kNo,   1, false},
    {"extremes",            6000,   1,  12,   4, Values::Extremes,   kNo,  kNo,  0.1,   1, true },
    {"extremes_singular",   4500,   1,  12,   4, Values::Extremes,   0.05, 0.2,  0.05,  1, true },
    {"medium_extremes",      120,  50, 300,   6, Values::FewExtremes, kNo, 0.02, 0.01,  1, true },
    // name                count   n range  row  values              zeros empty dense  hot shuffled empty rows
    {"empty_rows",          6000,   1,  12,   4, Values::SmallSet,   0.1,  kNo,  0.05,  1, true,  0.2},
    {"empty_rows_wide",     4500,   1,  12,   5, Values::WideRange,  0.1,  0.1,  0.05,  1, true,  0.3},
    {"empty_rows_extremes", 3000,   1,  12,   4, Values::Extremes,   0.05, kNo,  0.05,  1, true,  0.15},
    {"medium_empty_rows",    100,  50, 300,   6, Values::Mixed,      0.05, 0.02, 0.01,  1, true,  0.05},
};
// clang-format on

void PrintTo(const Family &f, std::ostream *os) {
    *os << f.name;
}

class RandomFamily : public ::testing::TestWithParam<Family> {};

TEST_P(RandomFamily, MatchesReferenceBitForBit) {
    const Family &f = GetParam();
    const uint64_t family_seed = fnv1a(f.name);
    reference::Counters counters;
    int mismatches = 0;
    for (int index = 0; index < f.count; ++index) {
        SplitMix64 rng(family_seed * 1000003u + static_cast<uint64_t>(index));
        const TestMatrix m = generate(f, rng);
        const ::testing::AssertionResult same =
            same_as_reference(m, &counters, index % 4 == 0 || m.n() >= 50, f.empty_row_share > 0);
        if (!same) {
            ++mismatches;
            if (mismatches <= 3) {  // the first few in full; the count says the rest
                ADD_FAILURE() << f.name << " matrix #" << index << ": " << same.message();
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << f.count << " matrices in family " << f.name;
    std::printf("%-20s %5d matrices: %7" PRId64 " searches (%" PRId64 " failed), %8" PRId64
                " finished columns, %6" PRId64 " heap inserts, %6" PRId64 " lowerings, %5" PRId64
                " middle removals, %5" PRId64 " raised duals, %5" PRId64
                " one-row detours, %5" PRId64 " shifted factors, %5" PRId64 " unshiftable\n",
                f.name, f.count, counters.searches, counters.failed_searches,
                counters.finished_columns, counters.heap_inserts, counters.heap_lowerings,
                counters.heap_middle_removals, counters.raised_duals, counters.short_paths,
                counters.shifted_factors, counters.unshiftable_factors);
}

INSTANTIATE_TEST_SUITE_P(Families, RandomFamily, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family> &info) {
                             return std::string(info.param.name);
                         });

// The random families are only worth something if they drive the search through all of its
// branches; a generator change that stops doing so should be noticed.
TEST(RandomFamilies, ExerciseEveryBranchOfTheSearch) {
    reference::Counters all;
    for (const Family &f : kFamilies) {
        if (f.n_max > 12) continue;  // the small orders already reach every branch
        const uint64_t family_seed = fnv1a(f.name);
        for (int index = 0; index < std::min(f.count, 300); ++index) {
            SplitMix64 rng(family_seed * 1000003u + static_cast<uint64_t>(index));
            const TestMatrix m = generate(f, rng);
            (void)reference::static_pivoting(m.n(), m.ap.data(), m.ai.data(), m.ax.data(), &all,
                                             f.empty_row_share > 0);
        }
    }
    EXPECT_GT(all.searches, 0);
    EXPECT_GT(all.failed_searches, 0);
    EXPECT_GT(all.heap_inserts, 0);
    EXPECT_GT(all.heap_lowerings, 0);
    EXPECT_GT(all.heap_middle_removals, 0);
    EXPECT_GT(all.raised_duals, 0);
    EXPECT_GT(all.short_paths, 0);
    // Factors moved into the normal range, and ranges too wide for that (kept unshifted).
    EXPECT_GT(all.shifted_factors, 0);
    EXPECT_GT(all.unshiftable_factors, 0);
}

// Layers of `width` rows and columns: row i holds its own column (magnitude 1) and two columns of
// the next layer (magnitude 4), so the factors change by 4 per layer. From about 512 layers the
// unshifted factors leave the double range, beyond about 1020 not even a shift brings them in.
TestMatrix layered(int64_t layers, int64_t width, SplitMix64 &rng) {
    const int64_t n = layers * width;
    std::vector<std::vector<luprep_test::Entry>> rows;
    const auto value = [&rng](double magnitude) {
        return rng.chance(0.5) ? magnitude : -magnitude;
    };
    for (int64_t i = 0; i < n; ++i) {
        const int64_t layer_start = i - i % width;
        const int64_t next = i + width;
        const int64_t wrapped = layer_start + width + (i + 1 - layer_start) % width;
        std::vector<luprep_test::Entry> row{{i, value(1.0)}};
        if (next < n) row.push_back({next, value(4.0)});
        if (wrapped < n && wrapped != next) row.push_back({wrapped, value(4.0)});
        rows.push_back(row);
    }
    return TestMatrix::from_rows(rows);
}

TEST(LayeredMatrices, MatchReferenceAcrossTheEdgeOfTheRange) {
    SplitMix64 rng(0x1A7E);
    reference::Counters counters;
    for (const int64_t layers : {400, 511, 512, 513, 700, 1000, 1020, 1021, 1100}) {
        for (const int64_t width : {1, 2, 3}) {
            SCOPED_TRACE("layers " + std::to_string(layers) + ", width " + std::to_string(width));
            EXPECT_TRUE(same_as_reference(layered(layers, width, rng), &counters));
        }
    }
    EXPECT_GT(counters.shifted_factors, 0);
    EXPECT_GT(counters.unshiftable_factors, 0);
}

// ---------------------------------------------------------------------------------------------
// Worked examples: the oracle itself must give the hand-worked results, and the library must
// agree with it bit for bit.

TEST(WorkedExamples, ReferenceGivesWorkedOutputsAndLibraryAgrees) {
    for (const luprep_test::WorkedExample &e : luprep_test::worked_examples()) {
        SCOPED_TRACE(e.name);
        const TestMatrix m = TestMatrix::from_rows(e.rows);
        const reference::Pivoting ref =
            reference::static_pivoting(m.n(), m.ap.data(), m.ai.data(), m.ax.data());
        EXPECT_EQ(luprep_test::worked_example_difference(e, ref.perm, ref.iperm, ref.row_scale,
                                                         ref.col_scale),
                  "");
        EXPECT_TRUE(same_as_reference(m));
    }
}

// ---------------------------------------------------------------------------------------------
// The process-ending entry points give what the status-returning one gives.

TEST(EntryPoints, StaticPivotingAndRawArrayFormAgreeWithStatusForm) {
    const Family f = {"entry_points", 1, 120, 120, 6, Values::Mixed, 0.05, 0.02, 0.02, 1, true};
    SplitMix64 rng(20261218);
    const TestMatrix m = generate(f, rng);
    const int64_t n = m.n(), nnz = static_cast<int64_t>(m.ai.size());
    const reference::Pivoting ref =
        reference::static_pivoting(n, m.ap.data(), m.ai.data(), m.ax.data());
    const PivotResult status_form = luprep_test::pivot(m);
    ASSERT_EQ(status_form.status, LUPREP_OK) << status_form.message;
    EXPECT_EQ(first_difference(status_form, ref), "");

    int64_t *perm = nullptr, *iperm = nullptr;
    double *row_scale = nullptr, *col_scale = nullptr;
    CSRMatrix S = m.csr();
    static_pivoting(&S, &perm, &iperm, &row_scale, &col_scale);
    PivotResult wrapper;
    luprep_test::take_outputs(n, perm, iperm, row_scale, col_scale, wrapper);
    EXPECT_EQ(first_difference(wrapper, ref), "");

    perm = iperm = nullptr;
    row_scale = col_scale = nullptr;
    static_pivoting_v2(m.ap.data(), m.ai.data(), m.ax.data(), n, nnz, &perm, &iperm, &row_scale,
                       &col_scale);
    PivotResult raw_arrays;
    luprep_test::take_outputs(n, perm, iperm, row_scale, col_scale, raw_arrays);
    EXPECT_EQ(first_difference(raw_arrays, ref), "");
}

// ---------------------------------------------------------------------------------------------
// Matching heap: the library's three operations against the oracle's, on the same keys.

// Two copies of queue and positions, one moved by the library and one by the oracle.
struct HeapPair {
    explicit HeapPair(int64_t columns)
        : key(static_cast<size_t>(columns), 0.0),
          lib_queue(static_cast<size_t>(columns), -7),
          ref_queue(static_cast<size_t>(columns), -7),
          lib_place(static_cast<size_t>(columns), -1),
          ref_place(static_cast<size_t>(columns), -1) {}

    std::vector<double> key;
    std::vector<int64_t> lib_queue, ref_queue, lib_place, ref_place;
    int64_t lib_length = 0, ref_length = 0;

    std::string difference() const {
        if (lib_length != ref_length) {
            return "length: library " + std::to_string(lib_length) + ", reference " +
                   std::to_string(ref_length);
        }
        for (size_t i = 0; i < key.size(); ++i) {
            if (lib_queue[i] != ref_queue[i]) {
                return "queue[" + std::to_string(i) + "]: library " + std::to_string(lib_queue[i]) +
                       ", reference " + std::to_string(ref_queue[i]);
            }
            if (lib_place[i] != ref_place[i]) {
                return "save_tmp[" + std::to_string(i) + "]: library " +
                       std::to_string(lib_place[i]) + ", reference " + std::to_string(ref_place[i]);
            }
        }
        return "";
    }

    std::string state() const {
        std::string s = "heap (slot: column key):";
        for (int64_t p = 0; p < ref_length; ++p) {
            s += " " + std::to_string(p) + ":" + std::to_string(ref_queue[p]) + " " +
                 hex(key[static_cast<size_t>(ref_queue[p])]);
        }
        return s;
    }
};

double draw_key(SplitMix64 &rng, const std::vector<double> &palette) {
    if (rng.chance(0.05)) return std::ldexp(rng.unit(), static_cast<int>(rng.between(-5, 5)));
    return palette[static_cast<size_t>(rng.below(static_cast<int64_t>(palette.size())))];
}

TEST(MatchingHeap, MovesExactlyAsReferenceOnRandomSequences) {
    static const double key_pool[] = {0.0,  -0.0,    1.0,     1.0,      2.0,      0.5,
                                      -3.0, DBL_MAX, DBL_MAX, -DBL_MAX, HUGE_VAL, 7.25};
    static const int64_t level_bounds[] = {-1, 0, 1, 2, 3, 64};
    int sequences = 0, operations = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        SplitMix64 rng(0xC0FFEEu + static_cast<uint64_t>(trial));
        const int64_t columns = rng.chance(0.8) ? rng.between(1, 12) : rng.between(13, 80);
        const int64_t levels = rng.chance(0.5) ? columns : level_bounds[rng.below(6)];
        std::vector<double> palette;  // 1 to 4 keys, so that equal keys are the rule
        for (int64_t k = rng.between(1, 4); k > 0; --k) palette.push_back(key_pool[rng.below(12)]);

        HeapPair h(columns);
        std::vector<char> in_heap(static_cast<size_t>(columns), 0);
        ++sequences;
        for (int step = 0; step < 120; ++step) {
            const int64_t length = h.ref_length;
            const int64_t choice = rng.below(4);
            std::string op;
            if (length == 0 || (choice == 0 && length < columns)) {
                int64_t col = rng.below(columns);
                while (in_heap[col]) col = (col + 1) % columns;
                in_heap[col] = 1;
                h.key[col] = draw_key(rng, palette);
                h.lib_place[col] = h.lib_length++;
                h.ref_place[col] = h.ref_length++;
                mc64Dd(col, levels, h.lib_queue.data(), h.key.data(), h.lib_place.data());
                reference::heap_move_up(col, levels, h.ref_queue.data(), h.key.data(),
                                        h.ref_place.data());
                op = "insert column " + std::to_string(col);
            } else if (choice == 1) {
                const int64_t col = h.ref_queue[rng.below(length)];
                h.key[col] = std::min(h.key[col], draw_key(rng, palette));  // lower or keep
                mc64Dd(col, levels, h.lib_queue.data(), h.key.data(), h.lib_place.data());
                reference::heap_move_up(col, levels, h.ref_queue.data(), h.key.data(),
                                        h.ref_place.data());
                op = "lower column " + std::to_string(col);
            } else if (choice == 2) {
                in_heap[h.ref_queue[0]] = 0;
                mc64Ed(&h.lib_length, levels, h.lib_queue.data(), h.key.data(), h.lib_place.data());
                reference::heap_remove_root(&h.ref_length, levels, h.ref_queue.data(), h.key.data(),
                                            h.ref_place.data());
                op = "remove root";
            } else {
                const int64_t slot = rng.below(length);
                in_heap[h.ref_queue[slot]] = 0;
                mc64Fd(slot, &h.lib_length, levels, h.lib_queue.data(), h.key.data(),
                       h.lib_place.data());
                reference::heap_remove_at(slot, &h.ref_length, levels, h.ref_queue.data(),
                                          h.key.data(), h.ref_place.data());
                op = "remove slot " + std::to_string(slot);
            }
            ++operations;
            const std::string difference = h.difference();
            if (!difference.empty()) {
                FAIL() << "trial " << trial << " (" << columns << " columns, level bound " << levels
                       << "), step " << step << ", " << op << ": " << difference << "\nreference "
                       << h.state();
            }
        }
    }
    std::printf("%d heap sequences, %d operations compared\n", sequences, operations);
}

// The oracle's heap on the tie and bound rules, so that the comparison above rests on something.
TEST(MatchingHeap, ReferenceKeepsTiesAndLevelBound) {
    // Columns 0..2 with keys; heap [0, 1] built by hand (column 0 root, column 1 its left child).
    std::vector<double> key = {1.0, 2.0, 1.0};
    std::vector<int64_t> queue = {0, 1, 0}, place = {0, 1, -1};
    int64_t length = 2;

    // Appending column 2 with a key equal to the root's leaves it below the root.
    place[2] = length++;
    reference::heap_move_up(2, 3, queue.data(), key.data(), place.data());
    EXPECT_EQ(queue, (std::vector<int64_t>{0, 1, 2}));

    // Removing the root: the last column (2, key 1) is re-placed; children 1 (key 2) only, so it
    // stays at the root.
    reference::heap_remove_root(&length, 3, queue.data(), key.data(), place.data());
    EXPECT_EQ(length, 2);
    EXPECT_EQ(queue[0], 2);
    EXPECT_EQ(queue[1], 1);
    EXPECT_EQ(place[2], 0);
    EXPECT_EQ(place[0], 0);  // the removed column keeps its old slot

    // With a level bound of 0 nothing moves: a smaller key appended stays where it was put.
    key[0] = -1.0;
    place[0] = length++;
    reference::heap_move_up(0, 0, queue.data(), key.data(), place.data());
    EXPECT_EQ(queue, (std::vector<int64_t>{2, 1, 0}));

    // Removing the last slot only shortens the heap.
    reference::heap_remove_at(2, &length, 3, queue.data(), key.data(), place.data());
    EXPECT_EQ(length, 2);
    EXPECT_EQ(queue, (std::vector<int64_t>{2, 1, 0}));

    // Two children of equal key: the left one moves up.
    key = {5.0, 3.0, 3.0, 9.0};
    queue = {0, 1, 2, 3};
    place = {0, 1, 2, 3};
    length = 4;
    reference::heap_remove_root(&length, 4, queue.data(), key.data(), place.data());
    EXPECT_EQ((std::vector<int64_t>(queue.begin(), queue.begin() + 3)),
              (std::vector<int64_t>{1, 3, 2}));
}

}  // namespace
