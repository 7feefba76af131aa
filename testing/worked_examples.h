// Hand-worked static pivoting examples: small matrices, each exercising one rule (a tie, a phase,
// a numerical exception), with the outputs worked out by hand. The library's tests check the
// library against them, the differential test checks the independent reference against them.
#ifndef LUPREP_TESTING_WORKED_EXAMPLES_H
#define LUPREP_TESTING_WORKED_EXAMPLES_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "testing/pivot_fixture.h"

namespace luprep_test {

struct WorkedExample {
    const char *name;
    std::vector<std::vector<Entry>> rows;
    std::vector<int64_t> perm, iperm;
    std::vector<double> row_scale, col_scale;  // empty: not worked out
    int64_t matched_by_search;  // rows left to the augmenting-path search and matched there
};

// Row 0 holds column 0; row r = 1 .. k holds column r-1 (value 1) and a stored zero in column r.
// The only augmenting path from row 0 crosses all k stored zeros.
inline std::vector<std::vector<Entry>> zero_chain(int64_t k) {
    std::vector<std::vector<Entry>> rows = {{{0, 1.0}}};
    for (int64_t r = 1; r <= k; ++r) rows.push_back({{r - 1, 1.0}, {r, 0.0}});
    return rows;
}

// Test names print the example's name.
inline void PrintTo(const WorkedExample &example, std::ostream *os) {
    *os << example.name;
}

inline const std::vector<WorkedExample> &worked_examples() {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // clang-format off
    static const std::vector<WorkedExample> examples = {
        {"one_by_one_negative", {{{0, -5}}}, {0}, {0}, {0.2}, {1}, 0},
        {"equal_column_minima_go_to_the_later_row",
         {{{0, 4}, {1, 2}}, {{0, 4}, {1, 1}}, {{2, 3}}},
         {1, 0, 2}, {1, 0, 2}, {0.25, 0.25, 1.0 / 3}, {1, 2, 1}, 0},
        {"structurally_singular_two_rows_one_column",
         {{{0, 1}}, {{0, 1}}}, {-1, 0}, {1, 0}, {1, 1}, {1, 1}, 0},
        {"incomplete_factors_not_divided_by_row_maxima",
         {{{0, 2}}, {{0, 4}}, {{0, 1}, {1, 3}, {2, 8}}},
         {-1, 0, 1}, {1, 2, 0}, {1, 1, 1}, {1, 8.0 / 3, 1}, 0},
        {"second_pass_free_tied_column_and_short_path",
         {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}, {{0, 1}, {1, 1}, {2, 0.5}}},
         {1, 0, 2}, {1, 0, 2}, {1, 1, 1}, {1, 1, 2}, 0},
        {"search_through_one_matched_row",
         {{{1, 2}}, {{1, 2}, {2, 1}}, {{0, 1}, {2, 1}}},
         {1, 2, 0}, {2, 0, 1}, {1, 1, 1}, {1, 0.5, 1}, 1},
        {"search_waiting_part_and_heap",
         {{{0, 0.5}, {1, 1}, {2, 1}, {3, 1}}, {{1, 1}}, {{2, 1}}, {{3, 1}}, {{0, 1}, {4, 1}}},
         {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {2, 2, 2, 2, 1}, {1, 0.5, 0.5, 0.5, 1}, 1},
        {"equal_path_lengths_keep_the_first",
         {{{0, 4}, {2, 1}}, {{1, 4}, {2, 4}}, {{0, 4}, {2, 1}}},
         {2, 1, 0}, {2, 1, 0}, {1, 0.25, 1}, {0.25, 1, 1}, 1},
        {"waiting_columns_finished_oldest_first",
         {{{2, 1}, {3, 1}}, {{0, 1}, {2, 2}}, {{0, 2}, {1, 2}, {3, 2}}, {{0, 1}, {3, 2}, {2, 1}}},
         {2, 0, 1, 3}, {1, 2, 0, 3}, {2, 1, 0.5, 1}, {1, 1, 0.5, 0.5}, 1},
        {"path_through_a_stored_zero_raises_a_dual",
         {{{0, 1}}, {{0, 32}, {1, 1}}, {{1, 1}, {2, 0}}},
         {0, 1, 2}, {0, 1, 2}, {1, 1.0 / 32, 1}, {1, 32, kInf}, 1},
        // A stored zero costs DBL_MAX / 5: a path over five of them has a finite length and is
        // taken; over six the distance overflows before the free column is reached, the search
        // fails and the matching stays incomplete.
        {"five_stored_zeros_on_the_path", zero_chain(5),
         {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {}, {}, 1},
        {"six_stored_zeros_on_the_path", zero_chain(6),
         {-1, 0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 0},
         {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, 0},
    };
    // clang-format on
    return examples;
}

// How outputs differ from the example's, as a readable line; empty when they agree. Factors
// pass through log and exp, so they are compared to 4 units in the last place; infinities and
// the permutations exactly.
inline std::string worked_example_difference(const WorkedExample &example,
                                             const std::vector<int64_t> &perm,
                                             const std::vector<int64_t> &iperm,
                                             const std::vector<double> &row_scale,
                                             const std::vector<double> &col_scale) {
    const auto text = [](const std::vector<int64_t> &v) {
        std::string s = "{";
        for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
        return s + "}";
    };
    if (perm != example.perm) return "perm = " + text(perm) + ", worked out " + text(example.perm);
    if (iperm != example.iperm)
        return "iperm = " + text(iperm) + ", worked out " + text(example.iperm);
    const auto factors = [](const char *name, const std::vector<double> &got,
                            const std::vector<double> &want) -> std::string {
        if (want.empty()) return "";
        if (got.size() != want.size()) return std::string(name) + " has the wrong length";
        for (size_t i = 0; i < want.size(); ++i) {
            const double tolerance = 4 * (std::nextafter(want[i], HUGE_VAL) - want[i]);
            const bool same =
                std::isinf(want[i]) ? got[i] == want[i] : std::fabs(got[i] - want[i]) <= tolerance;
            if (!same) {
                return std::string(name) + "[" + std::to_string(i) +
                       "] = " + std::to_string(got[i]) + ", worked out " + std::to_string(want[i]);
            }
        }
        return "";
    };
    const std::string rows = factors("row_scale", row_scale, example.row_scale);
    return rows.empty() ? factors("col_scale", col_scale, example.col_scale) : rows;
}

}  // namespace luprep_test

#endif  // LUPREP_TESTING_WORKED_EXAMPLES_H
