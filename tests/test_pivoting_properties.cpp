// Static pivoting on generated matrices, against properties that hold whatever the tie rules:
// iperm is a permutation and perm agrees with it; the matching has maximum product (brute force
// over all permutations for small n) and maximum size (the structural rank); with a complete
// matching every scaled entry is at most 1 and the matched ones are 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include "testing/pivot_fixture.h"
#include "testing/pivot_properties.h"
#include "testing/structural_rank.h"

namespace {

using luprep_test::Entry;
using luprep_test::pivot;
using luprep_test::PivotResult;
using luprep_test::TestMatrix;

// Random n x n matrix: each entry present with probability `density`, a random nonzero in every
// row, magnitudes 2^k for k in [-spread, spread] (small spreads give many ties), random signs,
// and entries stored in random order within their row.
TestMatrix random_matrix(std::mt19937_64 &rng, int64_t n, double density, int spread,
                         bool full_diagonal) {
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-spread, spread);
    std::vector<std::vector<Entry>> rows(n);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            if ((full_diagonal && i == j) || coin(rng) < density) {
                const double sign = coin(rng) < 0.5 ? -1.0 : 1.0;
                rows[i].push_back({j, sign * std::ldexp(1.0, exponent(rng))});
            }
        }
        if (rows[i].empty()) rows[i].push_back({(int64_t)(rng() % n), 1.0});
        std::shuffle(rows[i].begin(), rows[i].end(), rng);
    }
    return TestMatrix::from_rows(rows);
}

// Dense |a| with 0 for entries that are not stored.
std::vector<std::vector<double>> dense(const TestMatrix &m) {
    std::vector<std::vector<double>> a(m.n(), std::vector<double>(m.n(), 0.0));
    for (int64_t i = 0; i < m.n(); ++i)
        for (int64_t k = m.ap[i]; k < m.ap[i + 1]; ++k) a[i][m.ai[k]] = std::fabs(m.ax[k]);
    return a;
}

// Largest sum of log|a| over all permutations with every entry stored; -inf when none exists.
double best_log_product(const TestMatrix &m) {
    const auto a = dense(m);
    std::vector<int64_t> p(m.n());
    std::iota(p.begin(), p.end(), 0);
    double best = -INFINITY;
    do {
        double sum = 0;
        for (int64_t i = 0; i < m.n() && sum > -INFINITY; ++i)
            sum = a[i][p[i]] > 0 ? sum + std::log(a[i][p[i]]) : -INFINITY;
        best = std::max(best, sum);
    } while (std::next_permutation(p.begin(), p.end()));
    return best;
}

int64_t structural_rank(const TestMatrix &m) {
    return luprep_test::structural_rank(m.n(), m.ap.data(), m.ai.data());
}

// The permutation and factor properties of any successful call.
std::string output_fault(const TestMatrix &m, const PivotResult &r) {
    const std::string matching =
        luprep_test::matching_fault(m.n(), m.ap.data(), m.ai.data(), r.perm.data(), r.iperm.data());
    if (!matching.empty()) return matching;
    return luprep_test::factor_fault(m.n(), r.perm.data(), r.iperm.data(), r.row_scale.data(),
                                     r.col_scale.data());
}

std::string scaling_fault(const TestMatrix &m, const PivotResult &r) {
    return luprep_test::scaling_fault(m.n(), m.ap.data(), m.ai.data(), m.ax.data(), r.perm.data(),
                                      r.row_scale.data(), r.col_scale.data(), 1e-12);
}

double matched_log_product(const TestMatrix &m, const PivotResult &r) {
    const auto a = dense(m);
    double sum = 0;
    for (int64_t i = 0; i < m.n(); ++i) sum += std::log(a[i][r.perm[i]]);
    return sum;
}

TEST(PivotingProperties, SmallMatricesAgainstBruteForce) {
    std::mt19937_64 rng(2024);
    int complete = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        const int64_t n = 1 + trial % 7;
        const int spread = trial % 3 == 0 ? 1 : 12;
        TestMatrix m = random_matrix(rng, n, 0.45, spread, false);
        const PivotResult r = pivot(m);
        ASSERT_EQ(r.status, LUPREP_OK) << r.message;
        ASSERT_EQ(output_fault(m, r), "");
        const int64_t matched = std::count_if(r.perm.begin(), r.perm.end(),
                                              [](int64_t c) { return c >= 0; });
        ASSERT_EQ(matched, structural_rank(m)) << "trial " << trial;
        if (matched < n) continue;
        ++complete;
        EXPECT_NEAR(matched_log_product(m, r), best_log_product(m), 1e-9) << "trial " << trial;
        EXPECT_EQ(scaling_fault(m, r), "");
    }
    EXPECT_GT(complete, 500);  // the sample must exercise complete matchings too
}

TEST(PivotingProperties, LargerMatricesKeepTheBounds) {
    std::mt19937_64 rng(99);
    for (int trial = 0; trial < 40; ++trial) {
        const int64_t n = 50 + 37 * trial;
        const double density = 4.0 / (double)n;
        TestMatrix m = random_matrix(rng, n, density, trial % 2 ? 2 : 30, trial % 4 == 0);
        const PivotResult r = pivot(m);
        ASSERT_EQ(r.status, LUPREP_OK) << r.message;
        ASSERT_EQ(output_fault(m, r), "");
        const int64_t matched = std::count_if(r.perm.begin(), r.perm.end(),
                                              [](int64_t c) { return c >= 0; });
        ASSERT_EQ(matched, structural_rank(m));
        if (matched == n) {
            EXPECT_EQ(scaling_fault(m, r), "");
        }
    }
}

TEST(PivotingProperties, PatternMatrixGetsUnitFactors) {
    // Every cost ties at 0: any perfect matching is optimal and every factor is exactly 1.
    std::mt19937_64 rng(5);
    TestMatrix m = random_matrix(rng, 300, 0.02, 0, true);
    for (double &v : m.ax) v = 1.0;
    const PivotResult r = pivot(m);
    ASSERT_EQ(r.status, LUPREP_OK);
    for (int64_t i = 0; i < m.n(); ++i) {
        EXPECT_EQ(r.row_scale[i], 1.0);
        EXPECT_EQ(r.col_scale[i], 1.0);
    }
}

}  // namespace
