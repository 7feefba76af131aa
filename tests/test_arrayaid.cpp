// Vector utilities: the exact random draws against an independent MT19937 for known seeds, the
// properties of long random vectors, the right-hand sides, norms and differences, and the library's
// default lu_malloc.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <luprep/arrayaid.h>
#include <luprep/malloc.h>

#include "base/random_draws.h"
#include "child_process.h"
#include "testing/reference/reference_mt19937.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUPREP_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUPREP_TEST_UNDER_ASAN 1
#endif
#endif

// The out-of-memory test asks for SIZE_MAX bytes; under AddressSanitizer malloc must then return
// null, as the C library's does, instead of aborting the process.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

using luprep::detail::draw_bernoulli;
using luprep::detail::draw_percent;
using luprep::detail::draw_real;
using luprep_test::reference_dense;
using luprep_test::reference_percent;
using luprep_test::reference_sp;
using luprep_test::ReferenceMt19937;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ReferenceMt19937, MatchesThePublishedOutputs) {
    ReferenceMt19937 mt(5489);
    EXPECT_EQ(mt(), 3499211612u);
    EXPECT_EQ(mt(), 581869302u);
    for (int i = 3; i < 10000; ++i) mt();
    EXPECT_EQ(mt(), 4123659995u);  // the 10000th output
}

// ---- Single draws on scripted outputs ----

// Returns the given outputs in order; counts how many were taken.
struct ScriptedOutputs {
    std::vector<uint32_t> outputs;
    size_t taken = 0;
    uint32_t operator()() { return outputs.at(taken++); }
};

TEST(RandomDraws, RealTakesLowWordFirstAndRoundsOnce) {
    struct Case {
        uint32_t o1, o2;
        double u;
    };
    const Case cases[] = {
        {0, 0, 0.0},
        {1, 0, 0x1p-64},  // o1 is the low word
        {0, 1, 0x1p-32},  // o2 the high word
        {0, 0x80000000u, 0.5},
        {0xFFFFFBFFu, 0xFFFFFFFFu, 1 - 0x1p-53},  // 2^64 - 1025 rounds down
        {0xFFFFFC00u, 0xFFFFFFFFu, 1.0},          // 2^64 - 1024: the tie rounds up to 2^64
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1.0},
    };
    for (const Case &c : cases) {
        ScriptedOutputs gen{{c.o1, c.o2}};
        EXPECT_EQ(draw_real(gen, 0.0, 1.0), c.u) << c.o1 << " " << c.o2;
        EXPECT_EQ(gen.taken, 2u);
        gen.taken = 0;
        EXPECT_EQ(draw_real(gen, -1e19, 1e19), -1e19 + 2e19 * c.u);
    }
}

TEST(RandomDraws, BernoulliIsStrictlyBelowP) {
    ScriptedOutputs below{{0xFFFFF800u, 0x7FFFFFFFu}};  // u = 0.5 - 2^-53, the double below
    EXPECT_TRUE(draw_bernoulli(below, 0.5));
    ScriptedOutputs at{{0, 0x80000000u}};  // u == 0.5
    EXPECT_FALSE(draw_bernoulli(at, 0.5));
    EXPECT_EQ(at.taken, 2u);
    ScriptedOutputs rounded_up{{0xFFFFFFFFu, 0x7FFFFFFFu}};  // 2^63 - 1 rounds to 2^63: u == 0.5
    EXPECT_FALSE(draw_bernoulli(rounded_up, 0.5));
}

TEST(RandomDraws, PercentRejectsTheTopOutputs) {
    struct Case {
        std::vector<uint32_t> outputs;
        int64_t value;
    };
    const Case cases[] = {
        {{0}, 0},
        {{123456789}, 89},
        {{4294967199u}, 99},                            // the largest accepted output
        {{4294967200u, 7}, 7},                          // the smallest rejected one
        {{4294967295u, 4294967200u, 4294967199u}, 99},  // redrawn as often as needed
    };
    for (const Case &c : cases) {
        ScriptedOutputs gen{c.outputs};
        EXPECT_EQ(draw_percent(gen), c.value);
        EXPECT_EQ(gen.taken, c.outputs.size());
    }
}

// ---- Whole sequences for known seeds ----

const uint32_t kSeeds[] = {5489u, 0u, 1u, 4294967295u, 20240611u};
constexpr int64_t kSequenceLength = 3000;

// For every seed: the library's fill on std::mt19937(seed) gives, element by element and bit for
// bit (the sign of a zero counts), the values drawn by reference from the reference generator,
// and afterwards both generators stand at the same position (the same number of outputs taken).
template <class T>
void expect_fill_matches(void (*fill)(std::mt19937 &, T *, int64_t),
                         T (*reference)(ReferenceMt19937 &)) {
    for (uint32_t seed : kSeeds) {
        std::mt19937 gen(seed);
        ReferenceMt19937 mt(seed);
        std::vector<T> v(kSequenceLength);
        fill(gen, v.data(), kSequenceLength);
        for (int64_t i = 0; i < kSequenceLength; ++i) {
            const T expected = reference(mt);
            ASSERT_EQ(std::memcmp(&v[i], &expected, sizeof(T)), 0)
                << v[i] << " != " << expected << ", seed " << seed << " i " << i;
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(gen(), mt()) << "seed " << seed;
    }
}

TEST(RandomSequence, IntVectorForKnownSeeds) {
    expect_fill_matches(luprep::detail::fill_int_vector, reference_percent);
}

TEST(RandomSequence, RealVectorForKnownSeeds) {
    expect_fill_matches(luprep::detail::fill_real_vector, reference_dense);
}

TEST(RandomSequence, SparseVectorForKnownSeeds) {
    expect_fill_matches(luprep::detail::fill_sp_vector, reference_sp);
}

// ---- The public random functions over long draws ----

constexpr int64_t kLong = 1000000;

TEST(RandomVectors, IntValuesCoverZeroToNinetyNineEvenly) {
    std::vector<int64_t> v(kLong, -1);
    random_int_vector(v.data(), kLong);
    std::vector<int64_t> count(100, 0);
    for (int64_t x : v) {
        ASSERT_GE(x, 0);
        ASSERT_LE(x, 99);
        ++count[x];
    }
    for (int value = 0; value < 100; ++value) {  // expected 10000 each, standard deviation ~100
        EXPECT_GT(count[value], 9000) << value;
        EXPECT_LT(count[value], 11000) << value;
    }
}

TEST(RandomVectors, RealValuesFillTheRange) {
    std::vector<double> v(kLong, kNaN);
    random_vector(v.data(), kLong);
    int64_t negative = 0, top_tenth = 0;
    for (double x : v) {
        ASSERT_GE(x, -1e19);
        ASSERT_LE(x, 1e19);
        negative += x < 0;
        top_tenth += x >= 0.8e19;
    }
    EXPECT_NEAR(double(negative) / kLong, 0.5, 0.01);
    EXPECT_NEAR(double(top_tenth) / kLong, 0.1, 0.01);
}

TEST(RandomVectors, SparseValuesAreMostlyPositiveZero) {
    std::vector<double> v(kLong, kNaN);
    random_sp_vector(v.data(), kLong);
    int64_t zeros = 0, negative = 0, above_1e15 = 0;
    for (double x : v) {
        if (x == 0.0) {
            ASSERT_FALSE(std::signbit(x));  // +0.0, never -0.0
            ++zeros;
            continue;
        }
        ASSERT_GE(std::fabs(x), 1e-16);
        ASSERT_LE(std::fabs(x), 1e16);
        negative += x < 0;
        above_1e15 += std::fabs(x) >= 1e15;  // linear scale: about nine in ten
    }
    const int64_t nonzeros = kLong - zeros;
    EXPECT_NEAR(double(zeros) / kLong, 0.6, 0.01);
    EXPECT_NEAR(double(negative) / nonzeros, 0.5, 0.01);
    EXPECT_NEAR(double(above_1e15) / nonzeros, 0.9, 0.01);
}

// Calls continue the one process-wide sequence; the fresh-seeded functions never touch it.
TEST(RandomVectors, SparseCallsContinueOneSequence) {
    random_sp_vector(nullptr, 0);  // creates the shared generator if no test did so yet
    std::mt19937 expected = luprep::detail::sp_generator();
    constexpr int64_t n = 500;
    std::vector<double> first(n), second(n), expected_first(n), expected_second(n);
    random_sp_vector(first.data(), n);
    double fresh[8];
    random_vector(fresh, 8);
    random_sp_vector(second.data(), n);
    luprep::detail::fill_sp_vector(expected, expected_first.data(), n);
    luprep::detail::fill_sp_vector(expected, expected_second.data(), n);
    EXPECT_EQ(first, expected_first);
    EXPECT_EQ(second, expected_second);
    EXPECT_TRUE(luprep::detail::sp_generator() == expected);
}

// Each call seeds its own generator: two calls share nothing (equal only if the two 32-bit
// seeds collide, with probability 2^-32).
TEST(RandomVectors, FreshSeedOnEveryCall) {
    std::vector<double> a(64), b(64);
    random_vector(a.data(), 64);
    random_vector(b.data(), 64);
    EXPECT_NE(a, b);
    std::vector<int64_t> c(64), d(64);
    random_int_vector(c.data(), 64);
    random_int_vector(d.data(), 64);
    EXPECT_NE(c, d);
}

TEST(RandomVectors, EmptySizesWriteNothing) {
    for (int64_t size : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
        int64_t ints[2] = {-7, -7};
        double reals[2] = {kNaN, kNaN};
        random_int_vector(ints, size);
        EXPECT_EQ(ints[0], -7);
        random_vector(reals, size);
        EXPECT_TRUE(std::isnan(reals[0]));
        random_sp_vector(reals, size);
        EXPECT_TRUE(std::isnan(reals[0]));
    }
}

// ---- Right-hand sides ----

struct RowSumCase {
    const char *what;
    std::vector<int64_t> row_pointers, col_indices;
    std::vector<double> values, b;
};

TEST(InitB, RowSums) {
    const RowSumCase cases[] = {
        {"rows (1, 2) and (0, 3)", {0, 2, 3}, {0, 1, 1}, {1.0, 2.0, 3.0}, {3.0, 3.0}},
        {"an empty row gives +0.0", {0, 2, 2, 3}, {0, 1, 2}, {1.0, 2.0, 4.0}, {3.0, 0.0, 4.0}},
        {"storage order from 0.0: 1e16 + 1 rounds back to 1e16",
         {0, 3, 6},
         {0, 1, 1, 0, 1, 1},
         {1e16, 1.0, -1e16, 1e16, -1e16, 1.0},
         {0.0, 1.0}},
        {"no rows: lu_malloc(0), nothing written", {0}, {}, {}, {}},
    };
    for (const RowSumCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> rows = c.row_pointers, cols = c.col_indices;
        std::vector<double> values = c.values;
        const int64_t n = static_cast<int64_t>(rows.size()) - 1;
        CSRMatrix A = {n, n, rows.back(), rows.data(), cols.data(), values.data()};
        double *b = init_b(&A);
        for (int64_t i = 0; i < n; ++i) {
            EXPECT_EQ(b[i], c.b[i]) << i;
            EXPECT_EQ(std::signbit(b[i]), std::signbit(c.b[i])) << i;
        }
        std::free(b);
    }
}

TEST(InitBCsc, AddsColumnsIntoB) {
    int64_t col_ptr[] = {0, 1, 3};
    int64_t row_idx[] = {0, 0, 1};
    double values[] = {1.0, 2.0, 3.0};
    const CSC A = {2, 2, 3, col_ptr, row_idx, values};
    double b[2] = {0.0, 0.0};
    init_b_csc(&A, b);
    EXPECT_EQ(b[0], 3.0);
    EXPECT_EQ(b[1], 3.0);
    init_b_csc(&A, b);  // only adds
    EXPECT_EQ(b[0], 6.0);
    EXPECT_EQ(b[1], 6.0);
}

// ---- Norms and differences ----

struct NormCase {
    std::vector<double> v;
    double l1, l2, linf;  // NaN: the norm must be NaN
};

void expect_same(double actual, double expected) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else {
        EXPECT_EQ(actual, expected);
    }
}

TEST(Norms, Table) {
    const NormCase cases[] = {
        {{3.0, 4.0}, 7.0, 5.0, 4.0},
        {{-1.0, 2.0, -3.0}, 6.0, std::sqrt(14.0), 3.0},
        {{-3.0, 2.0}, 5.0, std::sqrt(13.0), 3.0},
        {{-0.0}, 0.0, 0.0, 0.0},
        {{1e200, 1e200}, 2e200, kInf, 1e200},  // no scaling: the squares overflow
        {{1e-200}, 1e-200, 0.0, 1e-200},       // ... or underflow
        {{-kInf, 1.0}, kInf, kInf, kInf},
        // A NaN anywhere makes every norm NaN, whatever follows it.
        {{5.0, kNaN}, kNaN, kNaN, kNaN},
        {{kNaN, 1.0}, kNaN, kNaN, kNaN},
        {{5.0, kNaN, 1.0}, kNaN, kNaN, kNaN},
        {{5.0, -kNaN, 10.0}, kNaN, kNaN, kNaN},
    };
    for (const NormCase &c : cases) {
        const int64_t n = static_cast<int64_t>(c.v.size());
        SCOPED_TRACE(testing::PrintToString(c.v));
        expect_same(l1_norm(c.v.data(), n), c.l1);
        expect_same(l2_norm(c.v.data(), n), c.l2);
        expect_same(l_inf_norm(c.v.data(), n), c.linf);
    }
}

TEST(Norms, EmptySizesGiveZero) {
    const double v[] = {kNaN, 5.0};
    for (int64_t size : {int64_t{0}, int64_t{-3}}) {
        EXPECT_EQ(l1_norm(v, size), 0.0);
        EXPECT_EQ(l2_norm(v, size), 0.0);
        EXPECT_EQ(l_inf_norm(v, size), 0.0);
    }
}

TEST(VectorSub, SeparateAndAliasedOutputs) {
    const double x[] = {5.0, 1.0, -2.0};
    const double y[] = {1.0, 4.0, -2.0};
    const double expected[] = {4.0, -3.0, 0.0};
    double r[3];
    vector_sub(x, y, r, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i], expected[i]);

    double into_x[] = {5.0, 1.0, -2.0};
    vector_sub(into_x, y, into_x, 3);  // r is x
    double into_y[] = {1.0, 4.0, -2.0};
    vector_sub(x, into_y, into_y, 3);  // r is y
    double self[] = {5.0, 1.0, -2.0};
    vector_sub(self, self, self, 3);  // all three the same
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(into_x[i], expected[i]);
        EXPECT_EQ(into_y[i], expected[i]);
        EXPECT_EQ(self[i], 0.0);
    }
}

TEST(VectorSub, EmptySizesWriteNothing) {
    const double x[] = {1.0};
    double r[] = {kNaN};
    vector_sub(x, x, r, 0);
    vector_sub(x, x, r, -1);
    EXPECT_TRUE(std::isnan(r[0]));
}

// ---- The library's default lu_malloc ----

TEST(DefaultLuMalloc, ReturnsAUsableBuffer) {
    auto *buffer = static_cast<double *>(lu_malloc(4 * sizeof(double)));
    ASSERT_NE(buffer, nullptr);
    for (int i = 0; i < 4; ++i) buffer[i] = i;
    EXPECT_EQ(buffer[3], 3.0);
    std::free(buffer);
    std::free(lu_malloc(0));
}

// The library's own allocations go through the default: init_b on a record that claims
// 2^61 - 1 rows asks it for 2^64 - 8 bytes, and the default ends the process.
TEST(DefaultLuMalloc, OutOfMemoryInALibraryCallEndsTheProcess) {
    const luprep_test::ChildOutcome outcome = luprep_test::run_in_child([] {
        int64_t rows[] = {0, 0};
        CSRMatrix A = {(int64_t)(SIZE_MAX / sizeof(double)), 1, 0, rows, nullptr, nullptr};
        double *volatile b = init_b(&A);
        std::free(b);
    });
    EXPECT_EQ(outcome.exit_status, 1);
    std::string err = outcome.err;
#if LUPREP_TEST_UNDER_ASAN
    err.erase(0, err.find("[ERROR] "));  // AddressSanitizer warns about the failed malloc first
#endif
    std::string file, message;
    int line = 0;
    ASSERT_TRUE(luprep_test::split_error_line(err, file, line, message)) << outcome.err;
    EXPECT_EQ(file, "src/base/lu_malloc.cpp");
    EXPECT_EQ(message, "lu_malloc: out of memory allocating 18446744073709551608 bytes\n");
}

}  // namespace
