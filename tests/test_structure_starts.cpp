// The maximum matching's two starts: the greedy pass with the phases on a budget, and Karp and
// Sipser's start that takes over past it. Every budget, from none (the second start at the
// first search) to unlimited (the greedy pass and the phases alone), must give a maximum
// matching, and the same one whenever the path taken is the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <luprep/structure.h>

#include "base/run_control.h"
#include "preprocess/structure_internal.h"
#include "testing/random_stream.h"
#include "testing/structural_rank.h"
#include "testing/structure_families.h"

namespace {

using luprep_test::Pattern;
namespace st = luprep::detail::structure;

struct Matched {
    std::vector<int64_t> row_match, col_match;
    int64_t size = -1;
};

// The internal matching of p with the greedy phases' budget given in passes over the entries.
Matched match_with_budget(const Pattern &p, int64_t passes) {
    st::Pattern view;
    view.m = p.m;
    view.n = p.n;
    view.rp = p.rp.data();
    view.ci = p.ci.data();
    luprep::detail::RunControl control(nullptr);
    Matched r;
    r.row_match.resize((size_t)p.m);
    r.col_match.resize((size_t)p.n);
    r.size = st::maximum_matching(view, r.row_match.data(), r.col_match.data(), control, passes);
    return r;
}

// Consistent both ways, on entries of the pattern, of the stated size; "" when so.
std::string faults(const Pattern &p, const Matched &s) {
    int64_t pairs = 0;
    for (int64_t r = 0; r < p.m; ++r) {
        const int64_t c = s.row_match[(size_t)r];
        if (c == -1) continue;
        if (c < 0 || c >= p.n || s.col_match[(size_t)c] != r) return "inconsistent pair";
        bool held = false;
        for (int64_t q = p.rp[(size_t)r]; q < p.rp[(size_t)r + 1]; ++q) held |= p.ci[(size_t)q] == c;
        if (!held) return "a pair on no entry";
        ++pairs;
    }
    for (int64_t c = 0; c < p.n; ++c) {
        const int64_t r = s.col_match[(size_t)c];
        if (r != -1 && (r < 0 || r >= p.m || s.row_match[(size_t)r] != c)) return "column side";
    }
    return pairs == s.size ? "" : "size is not the number of pairs";
}

// A k x k grid's five-point pattern with its diagonal removed in every `gap`-th row, so that
// the greedy pass leaves rows to the phases.
Pattern holed_grid(int64_t k, int64_t gap) {
    Pattern p;
    p.n = k * k;
    for (int64_t i = 0; i < k * k; ++i) {
        const int64_t x = i % k, y = i / k;
        std::vector<int64_t> row;
        if (y > 0) row.push_back(i - k);
        if (x > 0) row.push_back(i - 1);
        if (i % gap != 0) row.push_back(i);
        if (x + 1 < k) row.push_back(i + 1);
        if (y + 1 < k) row.push_back(i + k);
        p.add_row(row);
    }
    return p;
}

struct Case {
    const char *name;
    Pattern pattern;
};

std::vector<Case> square_cases() {
    std::vector<Case> cases;
    cases.push_back({"pipeline, 2000 nodes, junction every 50", luprep_test::pipeline(2000, 50, 3)});
    cases.push_back({"pipeline, 30000 nodes, junction every 3000",
                     luprep_test::pipeline(30000, 3000, 5)});
    cases.push_back({"random 3000 x 3000, 2 a row", luprep_test::random_pattern(3000, 3000, 2, 4)});
    cases.push_back({"random 3000 x 3000, 3 a row", luprep_test::random_pattern(3000, 3000, 3, 6)});
    cases.push_back({"grid 40 x 40 without every 7th diagonal entry", holed_grid(40, 7)});
    cases.push_back({"grid 40 x 40 without every 2nd diagonal entry", holed_grid(40, 2)});
    luprep_test::SplitMix64 rng(77);
    for (int round = 0; round < 20; ++round) {
        const int64_t n = 20 + (int64_t)rng.below(300);
        cases.push_back({"random small", luprep_test::random_pattern(n, n, 1 + (int64_t)rng.below(3),
                                                                    rng.next())});
    }
    return cases;
}

const int64_t kBudgets[] = {0, 1, 4, INT64_MAX};

// Every budget gives a maximum matching (the oracle's size) on square patterns of the kinds
// that take each path; an unlimited budget is the greedy pass and the phases alone.
TEST(StructureStarts, EveryBudgetGivesAMaximumMatching) {
    for (const Case &c : square_cases()) {
        const int64_t rank =
            luprep_test::structural_rank(c.pattern.n, c.pattern.rp.data(), c.pattern.ci.data());
        for (const int64_t passes : kBudgets) {
            SCOPED_TRACE(std::string(c.name) + ", budget " + std::to_string(passes));
            const Matched s = match_with_budget(c.pattern, passes);
            EXPECT_EQ(s.size, rank);
            EXPECT_EQ(faults(c.pattern, s), "");
        }
    }
}

// Rectangular patterns and empty rows: every budget gives the same size, and the default one
// is what the public entry point returns.
TEST(StructureStarts, RectangularAndEmptyRows) {
    std::vector<Case> cases;
    cases.push_back({"tall random", luprep_test::random_pattern(3000, 1800, 2, 8)});
    cases.push_back({"wide random", luprep_test::random_pattern(1800, 3000, 2, 9)});
    Pattern empty_rows;
    empty_rows.n = 6;
    for (const std::vector<int64_t> &row : std::vector<std::vector<int64_t>>{
             {1, 0}, {}, {1}, {2, 3}, {}, {3, 2}, {5, 4, 1}, {4}})
        empty_rows.add_row(row);
    cases.push_back({"empty rows", empty_rows});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Matched unlimited = match_with_budget(c.pattern, INT64_MAX);
        EXPECT_EQ(faults(c.pattern, unlimited), "");
        for (const int64_t passes : kBudgets) {
            const Matched s = match_with_budget(c.pattern, passes);
            EXPECT_EQ(s.size, unlimited.size) << "budget " << passes;
            EXPECT_EQ(faults(c.pattern, s), "") << "budget " << passes;
        }
        const CSRMatrix A = c.pattern.view();
        luprep_matching mt{};
        ASSERT_EQ(luprep_maximum_matching(&A, nullptr, &mt, nullptr), LUPREP_OK);
        const Matched internal = match_with_budget(c.pattern, st::kGreedyPassesByRule);
        EXPECT_EQ(std::vector<int64_t>(mt.row_match, mt.row_match + c.pattern.m),
                  internal.row_match);
        luprep_free_matching(&mt);
    }
}

}  // namespace
