// The scalings (luprep_equilibrate): hand-worked examples, the norms after convergence for both
// norms and both forms, the power-of-two factors, symmetric results, empty rows and columns,
// the not-converged status, the range rule and the stop before factors leave the range, refused
// inputs, threads (and that a tiny input wakes none) and the independent transcription of the
// definitions, the start from the matching, cancellation.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <luprep/pivoting.h>
#include <luprep/scaling.h>

#include "child_process.h"
#include "preprocess/scaling_internal.h"
#include "testing/generators.h"
#include "testing/random_stream.h"
#include "testing/reference/reference_scaling.h"
#include "testing/symmetric_matrices.h"

namespace {

using luprep_test::CsrArrays;

// An m x n matrix from rows of (column, value) pairs.
struct Rect {
    int64_t m = 0, n = 0;
    std::vector<int64_t> ap{0}, ai;
    std::vector<double> ax;
    Rect(int64_t cols, const std::vector<std::vector<std::pair<int64_t, double>>> &rows) : n(cols) {
        for (const auto &row : rows) {
            for (const auto &e : row) {
                ai.push_back(e.first);
                ax.push_back(e.second);
            }
            ap.push_back((int64_t)ai.size());
        }
        m = (int64_t)rows.size();
    }
    CSRMatrix csr() const {
        return CSRMatrix{m, n, (int64_t)ai.size(), const_cast<int64_t *>(ap.data()),
                         const_cast<int64_t *>(ai.data()), const_cast<double *>(ax.data())};
    }
};

struct Scaled {
    int status = -1;
    luprep_error error{};
    luprep_scaling_result meta{};
    std::vector<double> r, c, d;
    std::vector<int64_t> perm;
};

luprep_scaling_params params(int method, int norm, bool symmetric = false) {
    luprep_scaling_params p{};
    p.size = sizeof p;
    p.method = method;
    p.norm = norm;
    p.symmetric = symmetric;
    return p;
}

luprep_scaling_params iterated(int norm, bool symmetric = false) {
    return params(LUPREP_SCALING_ITERATED, norm, symmetric);
}

Scaled run(const CSRMatrix &A, const luprep_scaling_params &p, int threads = 1) {
    luprep_options o{};
    o.size = sizeof o;
    o.num_threads = threads;
    Scaled s;
    luprep_scaling_result res;
    s.status = luprep_equilibrate(&A, &p, &o, &res, &s.error);
    if (s.status == LUPREP_OK || s.status == LUPREP_NOT_CONVERGED) {
        s.r.assign(res.row_scale, res.row_scale + res.num_row);
        s.c.assign(res.col_scale, res.col_scale + res.num_col);
        if (res.scale != nullptr) s.d.assign(res.scale, res.scale + res.num_row);
        if (res.perm != nullptr) s.perm.assign(res.perm, res.perm + res.num_row);
        s.meta = res;
        luprep_free_scaling_result(&res);
    } else {
        EXPECT_EQ(res.row_scale, nullptr);
        EXPECT_EQ(res.col_scale, nullptr);
    }
    return s;
}

// Norms of the rows and columns of Dr A Dc, computed here in long double.
void norms(const CSRMatrix &A, const std::vector<double> &r, const std::vector<double> &c,
           bool one, std::vector<double> &R, std::vector<double> &C) {
    std::vector<long double> Rl((size_t)A.num_row, 0), Cl((size_t)A.num_col, 0);
    for (int64_t i = 0; i < A.num_row; ++i) {
        for (int64_t p = A.row_pointers[i]; p < A.row_pointers[i + 1]; ++p) {
            const size_t j = (size_t)A.col_indices[p];
            const long double v = std::fabs((long double)A.csr_values[p]) * r[(size_t)i] * c[j];
            if (one) {
                Rl[(size_t)i] += v;
                Cl[j] += v;
            } else {
                Rl[(size_t)i] = std::max(Rl[(size_t)i], v);
                Cl[j] = std::max(Cl[j], v);
            }
        }
    }
    R.assign(Rl.begin(), Rl.end());
    C.assign(Cl.begin(), Cl.end());
}

// Every nonzero row's and column's norm within tol of 1 (and a zero one has factor 1).
void expect_equilibrated(const CSRMatrix &A, const Scaled &s, bool one, double tol,
                         const std::string &what) {
    std::vector<double> R, C;
    norms(A, s.r, s.c, one, R, C);
    int bad = 0;
    for (size_t i = 0; i < R.size(); ++i) {
        if (R[i] == 0) {
            bad += s.r[i] != 1;
        } else {
            bad += !(std::fabs(1 - R[i]) <= tol);
        }
    }
    for (size_t j = 0; j < C.size(); ++j) {
        if (C[j] == 0) {
            bad += s.c[j] != 1;
        } else {
            bad += !(std::fabs(1 - C[j]) <= tol);
        }
    }
    EXPECT_EQ(bad, 0) << what;
}

// A square matrix with total support (symmetric pattern, full diagonal) and unsymmetric values:
// the 1-norm equilibration converges on it.
CsrArrays total_support(int64_t n, uint64_t seed, bool symmetric_values) {
    CsrArrays S = luprep_test::symmetrize(luprep_test::dominant_diagonal(n, 5, seed), false);
    if (symmetric_values) return S;
    luprep_test::SplitMix64 random(seed ^ 0x5ca1e);
    for (double &v : S.values) v *= std::ldexp(1.0 + (double)(random.next() >> 11) * 0x1p-53, (int)(random.next() % 5) - 2);
    return S;
}

bool power_of_two(double x) {
    int e;
    return x > 0 && std::frexp(x, &e) == 0.5;
}

// Small matrices take one thread whatever count is asked for; the tests of threads lift that.
struct ThreadsForced {
    ThreadsForced() { luprep::detail::force_scaling_threads(true); }
    ~ThreadsForced() { luprep::detail::force_scaling_threads(false); }
};

// ---- hand-worked examples ----

TEST(Scaling, HandWorkedExamples) {
    struct Case {
        const char *name;
        Rect A;
        luprep_scaling_params p;
        std::vector<double> r, c;
        int steps;
    };
    auto pow2 = params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX);
    pow2.power_of_two = 1;
    const std::vector<Case> cases = {
        // rows maxima 4 and 2: r = (1/4, 1/2); row-scaled [[1, 1/4], [1, .]]: c = (1, 4)
        {"one pass", Rect(2, {{{0, 4}, {1, 1}}, {{0, 2}}}),
         params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX), {0.25, 0.5}, {1, 4}, 0},
        // 1/3 rounds down to 1/4; row-scaled [[3/4, 1/4], [1, .]]... column 0 max 1: c = (1, 4)
        {"one pass, powers of two", Rect(2, {{{0, 3}, {1, 1}}, {{0, -5}}}), pow2, {0.25, 0.125},
         {1, 4}, 0},
        // diag(4, 1): both norms 4 and 1 at first; one update brings both to 1
        {"iterated max-norm", Rect(2, {{{0, 4}}, {{1, 1}}}), iterated(LUPREP_NORM_MAX),
         {0.5, 1}, {0.5, 1}, 1},
        // all ones: every row and column sums to 2, then to 1 (1/sqrt2 * 1/sqrt2 * 2, rounded)
        {"iterated 1-norm", Rect(2, {{{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}}),
         iterated(LUPREP_NORM_ONE), {1 / std::sqrt(2.0), 1 / std::sqrt(2.0)},
         {1 / std::sqrt(2.0), 1 / std::sqrt(2.0)}, 1},
        // symmetric diag(16, 1/4): d = (1/4, 2) in one step
        {"symmetric max-norm", Rect(2, {{{0, 16}}, {{1, 0.25}}}),
         iterated(LUPREP_NORM_MAX, true), {0.25, 2}, {0.25, 2}, 1},
        // symmetric one pass on [[4, 2], [2, 1]]: d = (1/2, 1/sqrt2)
        {"symmetric one pass", Rect(2, {{{0, 4}, {1, 2}}, {{0, 2}, {1, 1}}}),
         params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX, true), {0.5, 1 / std::sqrt(2.0)},
         {0.5, 1 / std::sqrt(2.0)}, 0},
    };
    for (const Case &k : cases) {
        const Scaled s = run(k.A.csr(), k.p);
        ASSERT_EQ(s.status, LUPREP_OK) << k.name << ": " << s.error.message;
        EXPECT_EQ(s.r, k.r) << k.name;
        EXPECT_EQ(s.c, k.c) << k.name;
        EXPECT_EQ(s.meta.steps, k.steps) << k.name;
        EXPECT_TRUE(s.meta.converged) << k.name;
    }
}

// ---- convergence: both norms, both forms ----

TEST(Scaling, ConvergedScalingsHaveEveryNormWithinTolOfOne) {
    for (const bool one : {false, true}) {
        for (const bool symmetric : {false, true}) {
            const CsrArrays A = total_support(3000, 11, symmetric);
            auto p = iterated(one ? LUPREP_NORM_ONE : LUPREP_NORM_MAX, symmetric);
            p.tol = 1e-10;
            p.max_steps = 2000;
            const Scaled s = run(A.view(), p, 4);
            const std::string what = std::string(one ? "1-norm" : "max-norm") +
                                     (symmetric ? ", symmetric" : "");
            ASSERT_EQ(s.status, LUPREP_OK) << what << ": " << s.error.message;
            EXPECT_TRUE(s.meta.converged) << what;
            EXPECT_LE(s.meta.deviation, 1e-10) << what;
            EXPECT_GE(s.meta.steps, 1) << what;
            // measured here in another order and precision: rounding of the norms themselves
            expect_equilibrated(A.view(), s, one, 1e-10 + 1e-12, what);
        }
    }
}

TEST(Scaling, TheOnePassBringsEveryRowAndColumnMaximumToOne) {
    for (const luprep_test::Family f : luprep_test::kAllFamilies) {
        const CsrArrays A = luprep_test::generate(f, 2000, 5);
        auto p = params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX);
        p.measure = 1;
        const Scaled s = run(A.view(), p, 3);
        ASSERT_EQ(s.status, LUPREP_OK) << luprep_test::family_name(f);
        EXPECT_LE(s.meta.deviation, 4 * DBL_EPSILON) << luprep_test::family_name(f);
        expect_equilibrated(A.view(), s, false, 4 * DBL_EPSILON, luprep_test::family_name(f));
    }
}

// ---- the power-of-two option ----

TEST(Scaling, PowerOfTwoFactorsScaleExactly) {
    for (const bool symmetric : {false, true}) {
        CsrArrays A = symmetric ? luprep_test::symmetrize(luprep_test::wide_range(3000, 3, false), false)
                                : luprep_test::wide_range(3000, 3, false);
        auto p = params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX, symmetric);
        p.power_of_two = 1;
        p.measure = 1;
        const Scaled s = run(A.view(), p, 2);
        ASSERT_EQ(s.status, LUPREP_OK);
        int not_pow2 = 0, inexact = 0, above_one = 0;
        for (double x : s.r) not_pow2 += !power_of_two(x);
        for (double x : s.c) not_pow2 += !power_of_two(x);
        std::vector<double> row_top((size_t)A.n, 0), col_top((size_t)A.n, 0);
        for (int64_t i = 0; i < A.n; ++i) {
            for (int64_t p2 = A.row_pointers[i]; p2 < A.row_pointers[i + 1]; ++p2) {
                const int64_t j = A.col_indices[p2];
                const double v = A.values[p2], scaled = v * s.r[i] * s.c[j];
                int ev, es;
                inexact += std::frexp(v, &ev) != std::frexp(scaled, &es);  // same significand
                above_one += std::fabs(scaled) > 1;
                row_top[i] = std::max(row_top[i], std::fabs(scaled));
                col_top[j] = std::max(col_top[j], std::fabs(scaled));
            }
        }
        EXPECT_EQ(not_pow2, 0);
        EXPECT_EQ(inexact, 0);
        EXPECT_EQ(above_one, 0);
        if (!symmetric) {  // the symmetric one pass only bounds the entries
            for (int64_t i = 0; i < A.n; ++i) {
                EXPECT_GT(row_top[i], 0.5) << "row " << i;
                EXPECT_GT(col_top[i], 0.5) << "column " << i;
            }
            EXPECT_LT(s.meta.deviation, 0.5);
        }
    }
}

// ---- symmetric forms ----

TEST(Scaling, SymmetricFormsGiveOneFactorPerIndexAndASymmetricResult) {
    const CsrArrays A = luprep_test::symmetrize(luprep_test::wide_range(4000, 7, false), true);
    for (const int method : {LUPREP_SCALING_ITERATED, LUPREP_SCALING_ONE_PASS}) {
        for (const int norm : {LUPREP_NORM_MAX, LUPREP_NORM_ONE}) {
            if (method == LUPREP_SCALING_ONE_PASS && norm == LUPREP_NORM_ONE) continue;
            const Scaled s = run(A.view(), params(method, norm, true), 3);
            ASSERT_TRUE(s.status == LUPREP_OK || s.status == LUPREP_NOT_CONVERGED);
            ASSERT_EQ(s.d.size(), (size_t)A.n);
            EXPECT_EQ(s.r, s.d);
            EXPECT_EQ(s.c, s.d);
            // d_i a_ij d_j and d_j a_ji d_i: the same magnitude, bit for bit
            int asymmetric = 0;
            for (int64_t i = 0; i < A.n; ++i) {
                for (int64_t p = A.row_pointers[i]; p < A.row_pointers[i + 1]; ++p) {
                    const int64_t j = A.col_indices[p];
                    const double *mirror = nullptr;
                    for (int64_t q = A.row_pointers[j]; q < A.row_pointers[j + 1]; ++q) {
                        if (A.col_indices[q] == i) mirror = &A.values[q];
                    }
                    ASSERT_NE(mirror, nullptr);
                    asymmetric += std::fabs(A.values[p] * (s.d[i] * s.d[j])) !=
                                  std::fabs(*mirror * (s.d[j] * s.d[i]));
                }
            }
            EXPECT_EQ(asymmetric, 0);
        }
    }
    // the iterated max-norm form converges with every row of D A D of max-norm 1
    const Scaled s = run(A.view(), iterated(LUPREP_NORM_MAX, true), 3);
    ASSERT_EQ(s.status, LUPREP_OK);
    expect_equilibrated(A.view(), s, false, 1e-8 + 1e-12, "symmetric max-norm");
}

// The symmetry check compares a row stored in column order with its column in one pass and
// searches the others entry by entry: either way, the same verdict and the first offender in
// storage order.
TEST(Scaling, TheSymmetryCheckTakesRowsInAnyOrderAndNamesTheFirstOffender) {
    const CsrArrays sorted = luprep_test::symmetrize(luprep_test::wide_range(3000, 7, false), true);
    CsrArrays reversed = sorted;  // every row stored from its last column to its first
    for (int64_t i = 0; i < reversed.n; ++i) {
        const auto b = (size_t)reversed.row_pointers[(size_t)i];
        const auto e = (size_t)reversed.row_pointers[(size_t)i + 1];
        std::reverse(reversed.col_indices.begin() + b, reversed.col_indices.begin() + e);
        std::reverse(reversed.values.begin() + b, reversed.values.begin() + e);
    }
    const ThreadsForced forced;
    const Scaled expected = run(sorted.view(), iterated(LUPREP_NORM_MAX, true), 1);
    ASSERT_EQ(expected.status, LUPREP_OK) << expected.error.message;
    // an entry of row 1500 above the diagonal, its mirror left as it was
    const int64_t row = 1500;
    for (const CsrArrays *A : {&sorted, (const CsrArrays *)&reversed}) {
        const char *what = A == &sorted ? "rows in column order" : "rows reversed";
        for (const int threads : {1, 4}) {
            const Scaled s = run(A->view(), iterated(LUPREP_NORM_MAX, true), threads);
            ASSERT_EQ(s.status, LUPREP_OK) << what;
            EXPECT_TRUE(s.d == expected.d) << what;  // the maxima do not depend on the order
        }
        CsrArrays bad = *A;
        int64_t p = bad.row_pointers[(size_t)row];
        while (bad.col_indices[(size_t)p] <= row) ++p;
        bad.values[(size_t)p] *= 3;
        for (const int threads : {1, 4}) {
            const Scaled s = run(bad.view(), iterated(LUPREP_NORM_MAX, true), threads);
            EXPECT_EQ(s.status, LUPREP_ERR_NOT_SYMMETRIC) << what;
            EXPECT_EQ(s.error.row, row) << what;
            EXPECT_EQ(s.error.col, bad.col_indices[(size_t)p]) << what;
            EXPECT_EQ(s.error.position, p) << what;
        }
    }
}

// ---- empty rows and columns ----

TEST(Scaling, EmptyRowsAndColumnsKeepFactorOneAndAreCounted) {
    // 4 x 5: row 1 empty, row 3 only a stored zero; columns 2 and 4 hold no nonzero entry
    const Rect A(5, {{{0, 2}, {1, -8}, {4, 0}}, {}, {{0, 1}, {3, 4}}, {{2, 0.0}}});
    for (const int method : {LUPREP_SCALING_ITERATED, LUPREP_SCALING_ONE_PASS}) {
        for (const int norm : {LUPREP_NORM_MAX, LUPREP_NORM_ONE}) {
            if (method == LUPREP_SCALING_ONE_PASS && norm == LUPREP_NORM_ONE) continue;
            auto p = params(method, norm);
            p.measure = 1;
            p.max_steps = 1000;
            const Scaled s = run(A.csr(), p);
            ASSERT_TRUE(s.status == LUPREP_OK || s.status == LUPREP_NOT_CONVERGED)
                << s.error.message;
            EXPECT_EQ(s.meta.empty_rows, 2);
            EXPECT_EQ(s.meta.empty_cols, 2);
            EXPECT_EQ(s.r[1], 1);
            EXPECT_EQ(s.r[3], 1);
            EXPECT_EQ(s.c[2], 1);
            EXPECT_EQ(s.c[4], 1);
            if (norm == LUPREP_NORM_MAX) {
                expect_equilibrated(A.csr(), s, false, method == LUPREP_SCALING_ONE_PASS ? 1e-15 : 1e-8,
                                    "empty rows and columns");
            }
        }
    }
    // a matrix without entries at all, and one of no rows
    const Rect none(3, {{}, {}});
    const Scaled s = run(none.csr(), iterated(LUPREP_NORM_ONE));
    ASSERT_EQ(s.status, LUPREP_OK);
    EXPECT_EQ(s.meta.steps, 0);
    EXPECT_EQ(s.meta.empty_rows, 2);
    EXPECT_EQ(s.meta.empty_cols, 3);
    const Rect nothing(0, {});
    EXPECT_EQ(run(nothing.csr(), iterated(LUPREP_NORM_MAX)).status, LUPREP_OK);
}

// ---- not converged ----

TEST(Scaling, StoppingShortOfTolIsReportedInTheStatus) {
    // [[1, 1], [0, 1]] has no total support: in the 1-norm the off-diagonal entry only decays
    const Rect A(2, {{{0, 1}, {1, 1}}, {{1, 1}}});
    auto p = iterated(LUPREP_NORM_ONE);
    const Scaled s = run(A.csr(), p);
    EXPECT_EQ(s.status, LUPREP_NOT_CONVERGED);
    EXPECT_EQ(s.error.status, LUPREP_NOT_CONVERGED);
    EXPECT_NE(std::string(s.error.message).find("above the tolerance"), std::string::npos);
    EXPECT_FALSE(s.meta.converged);
    EXPECT_EQ(s.meta.steps, LUPREP_SCALING_DEFAULT_MAX_STEPS);
    EXPECT_GT(s.meta.deviation, 1e-8);
    ASSERT_EQ(s.r.size(), 2u);
    // too few steps on a matrix that converges
    const CsrArrays B = total_support(500, 2, false);
    auto few = iterated(LUPREP_NORM_MAX);
    few.max_steps = 2;
    const Scaled t = run(B.view(), few);
    EXPECT_EQ(t.status, LUPREP_NOT_CONVERGED);
    EXPECT_EQ(t.meta.steps, 2);
    // the deviation reported is that of the factors returned
    const auto ref = luprep_test::reference_equilibrate(B.view(), false, false, 2, 1e-8);
    EXPECT_EQ(t.meta.deviation, ref.deviation);
}

// ---- the definitions, threads ----

TEST(Scaling, IteratedFormsFollowTheDefinitionsBitForBitOnAnyThreadCount) {
    const ThreadsForced forced;
    // more rows than one chunk of the column sums, so that their order is seen
    const int64_t n = 3 * LUPREP_SCALING_SUM_ROWS + 123;
    for (const bool symmetric : {false, true}) {
        const CsrArrays A = total_support(n, 21, symmetric);
        for (const bool one : {false, true}) {
            auto p = iterated(one ? LUPREP_NORM_ONE : LUPREP_NORM_MAX, symmetric);
            p.max_steps = 12;
            p.tol = 1e-14;
            const auto ref = luprep_test::reference_equilibrate(A.view(), one, symmetric,
                                                                p.max_steps, p.tol);
            for (const int threads : {1, 2, 3, 8, 16}) {
                const Scaled s = run(A.view(), p, threads);
                const std::string what = std::string(one ? "1-norm" : "max-norm") +
                                         (symmetric ? " symmetric" : "") + ", threads " +
                                         std::to_string(threads);
                ASSERT_TRUE(s.status == LUPREP_OK || s.status == LUPREP_NOT_CONVERGED) << what;
                EXPECT_EQ(s.meta.steps, ref.steps) << what;
                EXPECT_EQ(s.meta.deviation, ref.deviation) << what;
                EXPECT_TRUE(s.r == ref.r) << what;
                if (!symmetric) {
                    EXPECT_TRUE(s.c == ref.c) << what;
                }
            }
        }
    }
}

TEST(Scaling, EveryFormGivesTheSameBitsOnOneThreadAndOnMany) {
    const ThreadsForced forced;
    const CsrArrays A = total_support(20000, 8, false);
    const CsrArrays S = total_support(20000, 8, true);
    struct Form {
        const char *name;
        luprep_scaling_params p;
        const CsrArrays *A;
    };
    auto one_pass = params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX);
    one_pass.measure = 1;
    auto pow2 = one_pass;
    pow2.power_of_two = 1;
    auto sym_pass = params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX, true);
    auto matching = iterated(LUPREP_NORM_ONE);
    matching.start = LUPREP_START_MATCHING;
    auto sym_matching = iterated(LUPREP_NORM_ONE, true);
    sym_matching.start = LUPREP_START_MATCHING;
    const std::vector<Form> forms = {
        {"one pass", one_pass, &A},
        {"one pass, powers of two", pow2, &A},
        {"symmetric one pass", sym_pass, &S},
        {"1-norm from the matching", matching, &A},
        {"symmetric 1-norm from the matching", sym_matching, &S},
    };
    for (const Form &f : forms) {
        const Scaled one = run(f.A->view(), f.p, 1);
        ASSERT_TRUE(one.status == LUPREP_OK || one.status == LUPREP_NOT_CONVERGED) << f.name;
        for (const int threads : {2, 5, 15}) {
            const Scaled many = run(f.A->view(), f.p, threads);
            EXPECT_EQ(many.status, one.status) << f.name;
            EXPECT_TRUE(many.r == one.r && many.c == one.c && many.d == one.d &&
                        many.perm == one.perm)
                << f.name << ", threads " << threads;
            EXPECT_TRUE(many.meta.deviation == one.meta.deviation ||
                        (std::isnan(many.meta.deviation) && std::isnan(one.meta.deviation)))
                << f.name;
            EXPECT_EQ(many.meta.steps, one.meta.steps) << f.name;
        }
    }
}

// ---- the start from the matching ----

TEST(Scaling, StartingFromTheMatchingCombinesItsFactorsWithTheEquilibration) {
    const ThreadsForced forced;
    const CsrArrays A = luprep_test::generate(luprep_test::Family::wide_range, 3000, 4);
    luprep_pivot_result pivoted;
    const CSRMatrix view = A.view();
    ASSERT_EQ(luprep_pivot(&view, nullptr, &pivoted, nullptr), LUPREP_OK);
    // the max-norm: static pivoting's factors already equilibrate a complete matching
    auto p = iterated(LUPREP_NORM_MAX);
    p.start = LUPREP_START_MATCHING;
    const Scaled s = run(A.view(), p, 2);
    ASSERT_EQ(s.status, LUPREP_OK) << s.error.message;
    EXPECT_EQ(s.meta.steps, 0);
    EXPECT_EQ(s.meta.matched, A.n);
    EXPECT_TRUE(std::equal(s.perm.begin(), s.perm.end(), pivoted.perm));
    EXPECT_TRUE(std::equal(s.r.begin(), s.r.end(), pivoted.row_scale));
    EXPECT_TRUE(std::equal(s.c.begin(), s.c.end(), pivoted.col_scale));
    luprep_free_pivot_result(&pivoted);
    // the 1-norm continues from them
    const CsrArrays B = total_support(3000, 9, false);
    p.norm = LUPREP_NORM_ONE;
    p.max_steps = 1000;
    const Scaled t = run(B.view(), p, 2);
    ASSERT_EQ(t.status, LUPREP_OK);
    EXPECT_GT(t.meta.steps, 0);
    expect_equilibrated(B.view(), t, true, 1e-8 + 1e-12, "1-norm from the matching");
    // refused as static pivoting refuses: an empty row
    const Rect C(2, {{{0, 1}}, {}});
    auto q = iterated(LUPREP_NORM_MAX);
    q.start = LUPREP_START_MATCHING;
    const Scaled u = run(C.csr(), q);
    EXPECT_EQ(u.status, LUPREP_ERR_EMPTY_ROW);
    EXPECT_EQ(u.error.row, 1);
}

// ---- the range rule ----

TEST(Scaling, FactorsOutsideTheDoubleRangeAreShiftedOrRefused) {
    // 1 / DBL_MAX is subnormal: the rows go up by 2^s and the columns down, products unchanged
    const Rect big(2, {{{0, DBL_MAX}, {1, 1}}, {{1, 1}}});
    auto p = params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX);
    p.measure = 1;
    const Scaled s = run(big.csr(), p);
    ASSERT_EQ(s.status, LUPREP_OK) << s.error.message;
    EXPECT_NE(s.meta.shift, 0);
    for (double x : s.r) EXPECT_EQ(std::fpclassify(x), FP_NORMAL);
    for (double x : s.c) EXPECT_EQ(std::fpclassify(x), FP_NORMAL);
    EXPECT_EQ(std::ldexp(s.r[0], -s.meta.shift) * std::ldexp(s.c[0], s.meta.shift),
              1 / DBL_MAX);
    // 1 / 1e-320 overflows: no factor is returned
    const Rect tiny(1, {{{0, 1e-320}}});
    const Scaled t = run(tiny.csr(), params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX));
    EXPECT_EQ(t.status, LUPREP_ERR_FACTOR_RANGE);
    EXPECT_EQ(t.error.row, 0);
    EXPECT_TRUE(std::isinf(t.error.values[0]));
    // the symmetric form cannot shift: its one factor per index leaves the range
    const Rect sym(1, {{{0, 1e-320}}});
    auto q = iterated(LUPREP_NORM_MAX, true);
    const Scaled u = run(sym.csr(), q);
    EXPECT_EQ(u.status, LUPREP_OK);  // 1 / sqrt(1e-320) = 1e160 stays normal
    // column 0 holds only an entry 1e-320 times its row's maximum: c_0 overflows
    const Rect worse(2, {{{0, 1e-320}, {1, 1}}, {{1, 1}}});
    const Scaled v = run(worse.csr(), params(LUPREP_SCALING_ONE_PASS, LUPREP_NORM_MAX));
    EXPECT_EQ(v.status, LUPREP_ERR_FACTOR_RANGE);
}

// The 1-norm on a matrix without total support: the factors drift apart, a power of two or more
// a step, until an update would leave the double range; the iteration stops before it and returns
// the last factors, which the transcription of the definitions gives after as many steps.
TEST(Scaling, ADriftingIterationStopsBeforeItsFactorsLeaveTheRange) {
    // 16 rows on one column: r_i / c grows by 4 a step, r_i c stays fixed
    std::vector<std::vector<std::pair<int64_t, double>>> tall(16, {{0, 1.0}});
    // square, structurally singular: rows 0..15 on column 0, row 16 on columns 1..16
    std::vector<std::vector<std::pair<int64_t, double>>> square(16, {{0, 3.0}});
    square.emplace_back();
    for (int64_t j = 1; j <= 16; ++j) square.back().push_back({j, 0.5});
    // symmetric: index 0 joined to 1 and 2 only, which hold nothing else
    const std::vector<std::vector<std::pair<int64_t, double>>> star = {
        {{1, 2.0}, {2, 2.0}}, {{0, 2.0}}, {{0, 2.0}}};
    struct Case {
        const char *name;
        Rect A;
        bool symmetric;
    };
    const std::vector<Case> cases = {
        {"16 x 1", Rect(1, tall), false},
        {"structurally singular", Rect(17, square), false},
        {"symmetric star", Rect(3, star), true},
    };
    const ThreadsForced forced;
    for (const Case &k : cases) {
        auto p = iterated(LUPREP_NORM_ONE, k.symmetric);
        p.max_steps = 100000;
        for (const int threads : {1, 4}) {
            const std::string what = std::string(k.name) + ", threads " + std::to_string(threads);
            const Scaled s = run(k.A.csr(), p, threads);
            ASSERT_EQ(s.status, LUPREP_NOT_CONVERGED) << what << ": " << s.error.message;
            EXPECT_GT(s.meta.steps, 10) << what;
            EXPECT_LT(s.meta.steps, p.max_steps) << what;
            EXPECT_FALSE(s.meta.converged) << what;
            // a norm of the last factors may overflow (16 r_i near DBL_MAX), never turn NaN
            EXPECT_FALSE(std::isnan(s.meta.deviation)) << what;
            for (double x : s.r) EXPECT_EQ(std::fpclassify(x), FP_NORMAL) << what;
            for (double x : s.c) EXPECT_EQ(std::fpclassify(x), FP_NORMAL) << what;
            const std::string message = s.error.message;
            EXPECT_NE(message.find("outside the normal range"), std::string::npos) << message;
            EXPECT_EQ(message.find("nan"), std::string::npos) << message;
            // the error record names the factor and the value it would have taken
            EXPECT_TRUE(s.error.row >= 0 || s.error.col >= 0) << what;
            EXPECT_NE(std::fpclassify(s.error.values[0]), FP_NORMAL) << what;
            const auto ref = luprep_test::reference_equilibrate(k.A.csr(), true, k.symmetric,
                                                                s.meta.steps, p.tol);
            EXPECT_TRUE(s.r == ref.r) << what;
            if (!k.symmetric) {
                EXPECT_TRUE(s.c == ref.c) << what;
            }
            EXPECT_EQ(s.meta.deviation, ref.deviation) << what;
        }
    }
}

// A tiny input is equilibrated on the calling thread whatever thread count is asked for: waking
// the pool on every step would cost far more than the steps. Seen in a child process, whose pool
// starts empty: no pool thread after the call (and some once threads are forced on it).
TEST(Scaling, TinyInputsWakeNoThreads) {
    if (access("/proc/self/task", R_OK) != 0) GTEST_SKIP() << "no /proc/self/task";
    const auto pool_threads = [] {
        int count = 0;
        DIR *tasks = opendir("/proc/self/task");
        while (const dirent *task = readdir(tasks)) {
            std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
            std::string line;
            std::getline(status, line);
            count += line.find("luprep worker") != std::string::npos;
        }
        closedir(tasks);
        return count;
    };
    const Rect A(3, {{{0, 1}, {1, 1}}, {{1, 1}, {2, 4}}, {{2, 1}}});
    for (const bool forced : {false, true}) {
        const luprep_test::ChildOutcome child = luprep_test::run_in_child([&] {
            luprep::detail::force_scaling_threads(forced);
            auto p = iterated(LUPREP_NORM_ONE);
            p.max_steps = 50;
            const Scaled s = run(A.csr(), p, 4);
            std::printf("%d %d\n", s.status == LUPREP_OK || s.status == LUPREP_NOT_CONVERGED,
                        pool_threads());
        });
        ASSERT_EQ(child.exit_status, 0) << child.err;
        int ok = 0, threads = -1;
        ASSERT_EQ(std::sscanf(child.out.c_str(), "%d %d", &ok, &threads), 2) << child.out;
        EXPECT_EQ(ok, 1);
        if (forced) {
            EXPECT_GT(threads, 0) << "the count of pool threads is not seen";
        } else {
            EXPECT_EQ(threads, 0);
        }
    }
}

// ---- refused inputs and parameters ----

TEST(Scaling, RefusedInputsNameTheirPosition) {
    const ThreadsForced forced;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        Rect A;
        bool symmetric;
        int status;
        int64_t row, col, position;
    };
    const std::vector<Case> cases = {
        {"NaN", Rect(3, {{{0, 1}}, {{2, 1}, {1, nan}}}), false, LUPREP_ERR_NONFINITE_VALUE, 1, 1, 2},
        {"infinity", Rect(3, {{{0, -inf}}}), false, LUPREP_ERR_NONFINITE_VALUE, 0, 0, 0},
        {"column -1", Rect(3, {{{0, 1}}, {{-1, 1}}}), false, LUPREP_ERR_COLUMN_INDEX, 1, -1, 1},
        {"column n", Rect(3, {{}, {{1, 1}, {3, 1}}}), false, LUPREP_ERR_COLUMN_INDEX, 1, 3, 1},
        {"first offender in storage order", Rect(3, {{{5, 1}}, {{0, nan}}}), false,
         LUPREP_ERR_COLUMN_INDEX, 0, 5, 0},
        {"mirror missing", Rect(2, {{{0, 1}, {1, 2}}, {{1, 1}}}), true, LUPREP_ERR_NOT_SYMMETRIC,
         0, 1, 1},
        {"mirror differs", Rect(2, {{{1, 2}}, {{0, -3}}}), true, LUPREP_ERR_NOT_SYMMETRIC, 0, 1, 0},
        {"duplicate", Rect(2, {{{0, 1}, {0, 1}}, {{1, 1}}}), true, LUPREP_ERR_DUPLICATE_ENTRY, 0, 0, 1},
        {"not square", Rect(3, {{{0, 1}}}), true, LUPREP_ERR_NOT_SQUARE, -1, -1, -1},
    };
    for (const Case &k : cases) {
        for (const int threads : {1, 4}) {
            const Scaled s = run(k.A.csr(), iterated(LUPREP_NORM_MAX, k.symmetric), threads);
            EXPECT_EQ(s.status, k.status) << k.name << ": " << s.error.message;
            EXPECT_EQ(s.error.status, k.status) << k.name;
            EXPECT_EQ(s.error.row, k.row) << k.name;
            EXPECT_EQ(s.error.col, k.col) << k.name;
            EXPECT_EQ(s.error.position, k.position) << k.name;
            EXPECT_NE(s.error.message[0], '\0') << k.name;
        }
    }
    // the row pointers
    Rect A(2, {{{0, 1}}, {{1, 1}}});
    A.ap = {0, 2, 1};
    A.ai = {0, 1};
    EXPECT_EQ(run(A.csr(), iterated(LUPREP_NORM_MAX)).status, LUPREP_ERR_DECREASING_ROWPTR);
    A.ap = {1, 1, 2};
    EXPECT_EQ(run(A.csr(), iterated(LUPREP_NORM_MAX)).status, LUPREP_ERR_ROWPTR_RANGE);
    A.ap = {0, 1, 1};
    const Scaled short_end = run(A.csr(), iterated(LUPREP_NORM_MAX));
    EXPECT_EQ(short_end.status, LUPREP_ERR_ROWPTR_RANGE);
    EXPECT_EQ(short_end.error.row, 1);
    CSRMatrix negative = A.csr();
    negative.num_col = -1;
    EXPECT_EQ(run(negative, iterated(LUPREP_NORM_MAX)).status, LUPREP_ERR_NEGATIVE_SIZE);
    CSRMatrix null_values = A.csr();
    null_values.csr_values = nullptr;
    EXPECT_EQ(run(null_values, iterated(LUPREP_NORM_MAX)).status, LUPREP_ERR_NULL_ARGUMENT);
    luprep_scaling_result r;
    EXPECT_EQ(luprep_equilibrate(nullptr, nullptr, nullptr, &r, nullptr), LUPREP_ERR_NULL_ARGUMENT);
    EXPECT_EQ(luprep_equilibrate(nullptr, nullptr, nullptr, nullptr, nullptr),
              LUPREP_ERR_NULL_ARGUMENT);
}

TEST(Scaling, ParametersOutOfRangeAreRefused) {
    const Rect A(2, {{{0, 1}}, {{1, 1}}});
    auto with = [](auto change) {
        auto p = iterated(LUPREP_NORM_MAX);
        change(p);
        return p;
    };
    const std::vector<std::pair<const char *, luprep_scaling_params>> cases = {
        {"method", with([](luprep_scaling_params &p) { p.method = 7; })},
        {"norm", with([](luprep_scaling_params &p) { p.norm = -1; })},
        {"start", with([](luprep_scaling_params &p) { p.start = 2; })},
        {"one pass in the 1-norm", with([](luprep_scaling_params &p) {
             p.method = LUPREP_SCALING_ONE_PASS;
             p.norm = LUPREP_NORM_ONE;
         })},
        {"one pass from the matching", with([](luprep_scaling_params &p) {
             p.method = LUPREP_SCALING_ONE_PASS;
             p.start = LUPREP_START_MATCHING;
         })},
        {"powers of two iterated", with([](luprep_scaling_params &p) { p.power_of_two = 1; })},
        {"negative tol", with([](luprep_scaling_params &p) { p.tol = -1e-3; })},
        {"NaN tol", with([](luprep_scaling_params &p) { p.tol = std::nan(""); })},
        {"negative steps", with([](luprep_scaling_params &p) { p.max_steps = -1; })},
    };
    for (const auto &k : cases) {
        const Scaled s = run(A.csr(), k.second);
        EXPECT_EQ(s.status, LUPREP_ERR_INVALID_ARGUMENT) << k.first;
    }
    // a record of an older, shorter size: the fields past it take their defaults
    auto p = iterated(LUPREP_NORM_ONE);
    p.max_steps = -5;  // past the size given: not read
    p.size = offsetof(luprep_scaling_params, max_steps);
    EXPECT_EQ(run(A.csr(), p).status, LUPREP_OK);
}

// ---- progress and cancellation ----

int cancel_at_once(const luprep_progress *p, void *data) {
    *static_cast<int *>(data) = p->phase;
    return 1;
}

TEST(Scaling, TheProgressCallbackCancelsTheIteration) {
    const Rect A(2, {{{0, 1}, {1, 1}}, {{1, 1}}});  // never converges in the 1-norm
    auto p = iterated(LUPREP_NORM_ONE);
    p.max_steps = std::numeric_limits<int>::max();
    p.tol = 1e-300;
    int phase = 0;
    luprep_options o{};
    o.size = sizeof o;
    o.progress = cancel_at_once;
    o.progress_data = &phase;
    luprep_scaling_result r;
    luprep_error e;
    const CSRMatrix view = A.csr();
    EXPECT_EQ(luprep_equilibrate(&view, &p, &o, &r, &e), LUPREP_ERR_CANCELLED);
    EXPECT_EQ(phase, LUPREP_PHASE_SCALING);
    EXPECT_EQ(r.row_scale, nullptr);
    EXPECT_EQ(e.status, LUPREP_ERR_CANCELLED);
}

}  // namespace
