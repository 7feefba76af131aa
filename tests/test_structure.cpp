// The structure module: maximum matching, structural rank and block triangular form, against
// exhaustive oracles on small patterns, known answers, and deep patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <luprep/pivoting.h>
#include <luprep/structure.h>

#include "testing/generators.h"
#include "testing/random_stream.h"
#include "testing/structural_rank.h"
#include "testing/structure_families.h"
#include "testing/structure_oracle.h"

namespace {

using luprep_test::Pattern;

luprep_options options_with(int ignore_zeros, int threads = 0, int index_width = 0) {
    luprep_options o{};
    o.size = sizeof o;
    o.ignore_zeros = ignore_zeros;
    o.num_threads = threads;
    o.index_width = index_width;
    return o;
}

// The matching and the form of p, checked against each other; fails the test on a bad status.
struct Structure {
    std::vector<int64_t> row_match, col_match;
    int64_t size = -1, rank = -1;
    luprep_block_triangular form{};
    ~Structure() { luprep_free_block_triangular(&form); }
};

void compute(const Pattern &p, int ignore_zeros, Structure &s, int threads = 0,
             int index_width = 0) {
    const CSRMatrix A = p.view();
    const luprep_options o = options_with(ignore_zeros, threads, index_width);
    luprep_matching mt{};
    luprep_error e;
    ASSERT_EQ(luprep_maximum_matching(&A, &o, &mt, &e), LUPREP_OK) << e.message;
    s.row_match.assign(mt.row_match, mt.row_match + p.m);
    s.col_match.assign(mt.col_match, mt.col_match + p.n);
    s.size = mt.size;
    luprep_free_matching(&mt);
    ASSERT_EQ(luprep_structural_rank(&A, &o, &s.rank, &e), LUPREP_OK) << e.message;
    ASSERT_EQ(luprep_block_triangular_form(&A, &o, &s.form, &e), LUPREP_OK) << e.message;
}

// A matching: consistent both ways, on entries of the pattern that count, of the stated size.
std::string matching_faults(const Pattern &p, const Structure &s, bool ignore_zeros) {
    int64_t pairs = 0;
    for (int64_t r = 0; r < p.m; ++r) {
        const int64_t c = s.row_match[(size_t)r];
        if (c == -1) continue;
        if (c < 0 || c >= p.n || s.col_match[(size_t)c] != r) return "inconsistent pair";
        bool usable = false;
        for (int64_t q = p.rp[(size_t)r]; q < p.rp[(size_t)r + 1]; ++q)
            usable |= p.ci[(size_t)q] == c && (!ignore_zeros || p.values[(size_t)q] != 0.0);
        if (!usable) return "a pair on no usable entry";
        ++pairs;
    }
    for (int64_t c = 0; c < p.n; ++c) {
        const int64_t r = s.col_match[(size_t)c];
        if (r != -1 && (r < 0 || r >= p.m || s.row_match[(size_t)r] != c)) return "column side";
    }
    return pairs == s.size ? "" : "size is not the number of pairs";
}

// A random m x n pattern, entries with probability density, each value zero with
// probability zeros, columns of a row in random order, sometimes repeated.
Pattern random_small(luprep_test::SplitMix64 &rng, int64_t m, int64_t n, double density,
                     double zeros) {
    Pattern p;
    p.n = n;
    for (int64_t i = 0; i < m; ++i) {
        std::vector<int64_t> cols;
        std::vector<double> vals;
        for (int64_t c = 0; c < n; ++c) {
            if (!rng.chance(density)) continue;
            cols.push_back(c);
            vals.push_back(rng.chance(zeros) ? 0.0 : 1.0 + rng.unit());
        }
        for (size_t k = cols.size(); k > 1; --k) {
            const size_t j = (size_t)rng.below((int64_t)k);
            std::swap(cols[k - 1], cols[j]);
            std::swap(vals[k - 1], vals[j]);
        }
        if (!cols.empty() && rng.chance(0.1)) {  // a repeated column
            cols.push_back(cols[0]);
            vals.push_back(vals[0]);
        }
        p.add_row(cols, vals);
    }
    return p;
}

// Every pattern up to 8 x 8 of a seeded sweep over sizes and densities: the matching is as
// large as the exhaustive oracle's, with and without stored zeros; the form has every property
// of a block triangular form (so its square blocks are exactly the strongly connected
// components: a cycle cannot cross blocks of an upper block triangular form, and each block is
// strongly connected); the coarse parts are those of the definitions: a row is over-determined
// exactly when some maximum matching leaves it out, a column under-determined likewise.
TEST(Structure, SmallPatternsAgainstExhaustiveOracle) {
    luprep_test::SplitMix64 rng(24);
    int cases = 0;
    for (int64_t m = 0; m <= 8; ++m) {
        for (int64_t n = 0; n <= 8; ++n) {
            for (const double density : {0.15, 0.3, 0.5, 0.8}) {
                for (int round = 0; round < 12; ++round, ++cases) {
                    const Pattern p = random_small(rng, m, n, density, 0.25);
                    for (const int ignore : {0, 1}) {
                        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n) + " density " +
                                     std::to_string(density) + " round " +
                                     std::to_string(round) + " ignore_zeros " +
                                     std::to_string(ignore));
                        const Pattern seen = ignore ? luprep_test::nonzero_part(p) : p;
                        Structure s;
                        compute(p, ignore, s);
                        if (HasFatalFailure()) return;
                        const int64_t rank = luprep_test::brute_force_rank(seen);
                        ASSERT_EQ(s.size, rank);
                        ASSERT_EQ(s.rank, rank);
                        ASSERT_EQ(s.form.structural_rank, rank);
                        ASSERT_EQ(matching_faults(p, s, ignore), "");
                        ASSERT_EQ(luprep_test::block_form_faults(seen, s.form), "");
                        ASSERT_EQ(luprep_test::block_order_faults(seen, s.form), "");
                        for (int64_t k = 0; k < m; ++k) {
                            const int64_t row = s.form.p[k];
                            const bool over = k >= s.form.rr[2];
                            ASSERT_EQ(over, luprep_test::brute_force_rank(seen, row) == rank)
                                << "row " << row;
                        }
                        for (int64_t k = 0; k < n; ++k) {
                            const int64_t col = s.form.q[k];
                            const bool under = k < s.form.cc[2];
                            ASSERT_EQ(under,
                                      luprep_test::brute_force_rank(seen, -1, col) == rank)
                                << "column " << col;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(cases, 3000);
}

// Larger square patterns against the independent depth-first oracle of testing/.
TEST(Structure, RankAgainstKuhnOracle) {
    luprep_test::SplitMix64 rng(2024);
    for (int round = 0; round < 60; ++round) {
        const int64_t n = 50 + rng.below(400);
        const Pattern p = luprep_test::random_pattern(n, n, 1 + rng.below(3), rng.next());
        Structure s;
        compute(p, 0, s);
        if (HasFatalFailure()) return;
        EXPECT_EQ(s.size, luprep_test::structural_rank(n, p.rp.data(), p.ci.data()));
        EXPECT_EQ(matching_faults(p, s, false), "");
        EXPECT_EQ(luprep_test::block_form_faults(p, s.form), "");
    }
}

struct KnownForm {
    const char *name;
    int64_t m, n;
    std::vector<std::vector<int64_t>> rows;
    int64_t rank;
    std::vector<int64_t> rr, cc;
    std::vector<int64_t> square_block_sizes;  // in increasing order
    int64_t num_blocks;
};

// Known coarse parts and block counts, the rectangular and empty cases among them.
TEST(Structure, KnownForms) {
    const std::vector<KnownForm> cases = {
        {"empty", 0, 0, {}, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {}, 0},
        {"no rows", 0, 3, {}, 0, {0, 0, 0, 0, 0}, {0, 3, 3, 3, 3}, {}, 1},
        {"no columns", 2, 0, {{}, {}}, 0, {0, 0, 0, 0, 2}, {0, 0, 0, 0, 0}, {}, 1},
        {"identity", 3, 3, {{0}, {1}, {2}}, 3, {0, 0, 3, 3, 3}, {0, 0, 0, 3, 3}, {1, 1, 1}, 3},
        {"full", 3, 3, {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}}, 3, {0, 0, 3, 3, 3}, {0, 0, 0, 3, 3},
         {3}, 1},
        {"cycle", 3, 3, {{1, 0}, {2, 1}, {0, 2}}, 3, {0, 0, 3, 3, 3}, {0, 0, 0, 3, 3}, {3}, 1},
        {"upper bidiagonal", 4, 4, {{0, 1}, {1, 2}, {2, 3}, {3}}, 4, {0, 0, 4, 4, 4},
         {0, 0, 0, 4, 4}, {1, 1, 1, 1}, 4},
        {"lower bidiagonal", 4, 4, {{0}, {0, 1}, {1, 2}, {2, 3}}, 4, {0, 0, 4, 4, 4},
         {0, 0, 0, 4, 4}, {1, 1, 1, 1}, 4},
        {"wide full", 2, 4, {{0, 1, 2, 3}, {3, 2, 1, 0}}, 2, {0, 2, 2, 2, 2}, {0, 2, 4, 4, 4},
         {}, 1},
        {"tall full", 4, 2, {{0, 1}, {1}, {0}, {1, 0}}, 2, {0, 0, 0, 2, 4}, {0, 0, 0, 0, 2},
         {}, 1},
        // rows 1 and 3 empty, columns 2 and 3 empty: the rest is a 2 x 2 block and a pair
        {"empty rows and columns", 4, 4, {{0, 1}, {}, {1, 0}, {}}, 2, {0, 0, 2, 2, 4},
         {0, 2, 2, 4, 4}, {2}, 3},
        // every part at once: column 0 alone with row 0 and column 1 (under-determined), the
        // 2 x 2 cycle of rows 1, 2 (square), rows 3, 4 sharing column 4 (over-determined)
        {"all parts", 5, 5, {{0, 1}, {2, 3}, {3, 2, 4}, {4}, {4}}, 4, {0, 1, 3, 4, 5},
         {0, 1, 2, 4, 5}, {2}, 3},
        // a nonzero-free column makes the matrix singular although no row is empty
        {"two rows on one column", 2, 2, {{0}, {0}}, 1, {0, 0, 0, 1, 2}, {0, 1, 1, 1, 2}, {}, 2},
    };
    for (const KnownForm &k : cases) {
        SCOPED_TRACE(k.name);
        Pattern p;
        p.n = k.n;
        for (const auto &row : k.rows) p.add_row(row);
        ASSERT_EQ(p.m, k.m);
        Structure s;
        compute(p, 0, s);
        if (HasFatalFailure()) return;
        EXPECT_EQ(s.size, k.rank);
        EXPECT_EQ(std::vector<int64_t>(s.form.rr, s.form.rr + 5), k.rr);
        EXPECT_EQ(std::vector<int64_t>(s.form.cc, s.form.cc + 5), k.cc);
        EXPECT_EQ(s.form.num_blocks, k.num_blocks);
        std::vector<int64_t> sizes;
        const int64_t first = s.form.cc[1] > 0 ? 1 : 0;
        for (int64_t b = first; b < first + s.form.square_blocks; ++b)
            sizes.push_back(s.form.r[b + 1] - s.form.r[b]);
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, k.square_block_sizes);
        EXPECT_EQ(luprep_test::block_form_faults(p, s.form), "");
    }
}

// A block diagonal matrix of irreducible cycles of known sizes, rows and columns shuffled and
// joined by entries that only go forwards: exactly those blocks, largest count, sizes kept.
TEST(Structure, HiddenBlocksAreFound) {
    luprep_test::SplitMix64 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<int64_t> sizes;
        int64_t n = 0;
        while (n < 200) {
            sizes.push_back(1 + rng.below(12));
            n += sizes.back();
        }
        std::vector<int64_t> rperm((size_t)n), cperm((size_t)n);
        for (int64_t i = 0; i < n; ++i) rperm[(size_t)i] = cperm[(size_t)i] = i;
        for (int64_t i = n - 1; i > 0; --i) {
            std::swap(rperm[(size_t)i], rperm[(size_t)rng.below(i + 1)]);
            std::swap(cperm[(size_t)i], cperm[(size_t)rng.below(i + 1)]);
        }
        std::vector<std::vector<int64_t>> rows((size_t)n);
        int64_t start = 0;
        for (const int64_t size : sizes) {
            for (int64_t k = 0; k < size; ++k) {  // diagonal and the cycle inside the block
                const int64_t i = start + k;
                rows[(size_t)rperm[(size_t)i]].push_back(cperm[(size_t)i]);
                rows[(size_t)rperm[(size_t)i]].push_back(cperm[(size_t)(start + (k + 1) % size)]);
                if (start + size < n && rng.chance(0.3))  // forwards into a later block
                    rows[(size_t)rperm[(size_t)i]].push_back(
                        cperm[(size_t)(start + size + rng.below(n - start - size))]);
            }
            start += size;
        }
        Pattern p;
        p.n = n;
        for (auto &row : rows) {
            std::sort(row.begin(), row.end());
            row.erase(std::unique(row.begin(), row.end()), row.end());
            p.add_row(row);
        }
        Structure s;
        compute(p, 0, s);
        if (HasFatalFailure()) return;
        ASSERT_EQ(s.form.num_blocks, (int64_t)sizes.size());
        std::vector<int64_t> found;
        for (int64_t b = 0; b < s.form.num_blocks; ++b)
            found.push_back(s.form.r[b + 1] - s.form.r[b]);
        std::sort(found.begin(), found.end());
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(found, sizes);
        EXPECT_EQ(luprep_test::block_form_faults(p, s.form), "");
    }
}

// Stored zeros: every diagonal position stored, but row 0's only path runs through zeros.
TEST(Structure, StoredZerosOnAndOff) {
    Pattern p;
    p.n = 9;
    p.add_row({0}, {1.0});
    for (int64_t r = 1; r < 9; ++r) p.add_row({r - 1, r}, {1.0, 0.0});
    Structure with, without;
    compute(p, 0, with);
    compute(p, 1, without);
    EXPECT_EQ(with.size, 9);
    EXPECT_EQ(with.form.square_blocks, 9);
    EXPECT_EQ(without.size, 8);
    EXPECT_EQ(without.form.rr[3], 8);  // one row over-determined: 9 rows on 8 columns
    EXPECT_EQ(matching_faults(p, without, true), "");
    // -0.0 is a zero too, NaN is not
    Pattern q;
    q.n = 2;
    q.add_row({0, 1}, {-0.0, 1.0});
    q.add_row({0}, {__builtin_nan("")});
    Structure z;
    compute(q, 1, z);
    EXPECT_EQ(z.size, 2);
    EXPECT_EQ(z.row_match, (std::vector<int64_t>{1, 0}));
}

// The ladder with its columns in reverse order (no full diagonal) and each first-level row
// holding its own column twice: no column has a single holder at the start, so the degree-one
// rule never fires, the greedy choice takes the next level's columns, and the last level is
// left to Hopcroft and Karp's phases with augmenting paths through all levels.
Pattern ladder_for_the_phases(int64_t depth) {
    const Pattern ladder = luprep_test::ladder(depth);
    Pattern p;
    p.n = ladder.n;
    for (int64_t i = 0; i < ladder.m; ++i) {
        std::vector<int64_t> row;
        for (int64_t q = ladder.rp[(size_t)i]; q < ladder.rp[(size_t)i + 1]; ++q)
            row.push_back(ladder.n - 1 - ladder.ci[(size_t)q]);
        if (i < 2) row.push_back(row.back());  // the first level's own column, again
        p.add_row(row);
    }
    return p;
}

// Deep patterns: the ladder (matched by its diagonal), the ladder whose last level only the
// phases can match, on which a search without memory of dead rows takes 2^depth steps, and a
// pipeline chain of 10^6 unknowns, whose augmenting paths are longer than any recursion could
// follow on the stack.
TEST(Structure, DeepLayeredAndChainPatterns) {
    for (const int64_t depth : {int64_t{2000}, int64_t{100000}}) {
        for (const bool phases : {false, true}) {
            SCOPED_TRACE((phases ? "reversed ladder of depth " : "ladder of depth ") +
                         std::to_string(depth));
            const Pattern p = phases ? ladder_for_the_phases(depth) : luprep_test::ladder(depth);
            Structure s;
            compute(p, 0, s);
            if (HasFatalFailure()) return;
            EXPECT_EQ(s.size, 2 * depth);
            EXPECT_EQ(s.form.num_blocks, 2 * depth);  // levels only lead upwards: all 1 x 1
            EXPECT_EQ(matching_faults(p, s, false), "");
        }
    }
    const Pattern chain = luprep_test::pipeline(500000, 100000, 3);
    Structure s;
    compute(chain, 0, s);
    if (HasFatalFailure()) return;
    EXPECT_EQ(s.size, chain.n);
    EXPECT_EQ(matching_faults(chain, s, false), "");
}

// A square pattern of n rows with its diagonal, up to `ahead` entries a row in later columns
// and, with probability back, one in an earlier column, in shuffled order: mostly 1 x 1 blocks
// in long chains, with some cycles that merge a few rows.
Pattern nearly_triangular(luprep_test::SplitMix64 &rng, int64_t n, int64_t ahead, double back) {
    Pattern p;
    p.n = n;  // add_row counts the rows
    for (int64_t i = 0; i < n; ++i) {
        std::vector<int64_t> cols{i};
        const int64_t more = rng.below(ahead + 1);
        for (int64_t k = 0; k < more && i + 1 < n; ++k)
            cols.push_back(i + 1 + rng.below(std::min<int64_t>(n - 1 - i, 8)));
        if (i > 0 && rng.chance(back)) cols.push_back(rng.below(i));
        std::sort(cols.begin(), cols.end());
        cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
        for (size_t k = cols.size(); k > 1; --k) std::swap(cols[k - 1], cols[(size_t)rng.below((int64_t)k)]);
        p.add_row(cols);
    }
    return p;
}

// The order of the square part's blocks is the documented one (Tarjan's completion order from
// the rows in increasing order, reversed) on patterns of many 1 x 1 blocks, where shortcuts for
// the rows that are blocks of their own could reorder them, and on a few of larger blocks.
TEST(Structure, BlockOrderIsTheSearchOrder) {
    luprep_test::SplitMix64 rng(7);
    struct Case {
        std::string name;
        Pattern pattern;
    };
    std::vector<Case> cases;
    for (const int64_t depth : {int64_t{1}, int64_t{10}, int64_t{300}})
        cases.push_back({"ladder " + std::to_string(depth), luprep_test::ladder(depth)});
    for (const int64_t nodes : {int64_t{3}, int64_t{500}, int64_t{4000}})
        cases.push_back({"pipeline " + std::to_string(nodes),
                         luprep_test::pipeline(nodes, std::max<int64_t>(nodes / 8, 1), 5)});
    for (const double back : {0.0, 0.02, 0.2, 0.6})
        for (const int64_t ahead : {int64_t{1}, int64_t{3}})
            cases.push_back({"nearly triangular, back " + std::to_string(back) + ", ahead " +
                                 std::to_string(ahead),
                             nearly_triangular(rng, 3000, ahead, back)});
    cases.push_back({"random 2000 x 2000", luprep_test::random_pattern(2000, 2000, 2, 3)});
    cases.push_back({"random 2000 x 1900", luprep_test::random_pattern(2000, 1900, 2, 4)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Structure s;
        compute(c.pattern, 0, s);
        if (HasFatalFailure()) return;
        EXPECT_EQ(luprep_test::block_form_faults(c.pattern, s.form), "");
        EXPECT_EQ(luprep_test::block_order_faults(c.pattern, s.form), "");
    }
}

// Square parts that are one strongly connected block, and the same with one row that breaks
// it (a source or a sink): the cheap sweeps must say one block exactly when there is one, and
// the search the rest. The cycles go down (the first sweep marks every row), up or in a
// shuffled order (it marks almost none, so the search decides), or down with a zigzag of a few
// rows that each sweep again gains one or two of (the sweeps finish a short one and stop at
// their limit on a long one, which the search decides); on the grids a few rows climb, and a
// second sweep finds them.
TEST(Structure, OneBlockAndAlmostOneBlock) {
    struct Case {
        const char *name;
        Pattern pattern;
        int64_t square_blocks;
    };
    const auto cycle = [](int64_t n, int64_t step, bool source, bool sink) {
        Pattern p;  // row i holds column i and column (i + step) mod n
        p.n = n + (source || sink ? 1 : 0);
        for (int64_t i = 0; i < n; ++i) {
            std::vector<int64_t> row{i, (i + step + n) % n};
            if (sink && i == n / 2) row.push_back(n);  // the extra row is a sink
            p.add_row(row);
        }
        if (source) p.add_row({n, n / 3});  // the extra row leads into the cycle only
        if (sink) p.add_row({n});
        return p;
    };
    const auto shuffled_cycle = [](int64_t n, uint64_t seed) {
        luprep_test::SplitMix64 rng(seed);
        std::vector<int64_t> order((size_t)n);
        for (int64_t i = 0; i < n; ++i) order[(size_t)i] = i;
        for (int64_t i = n - 1; i > 0; --i) std::swap(order[(size_t)i], order[(size_t)rng.below(i + 1)]);
        std::vector<std::vector<int64_t>> rows((size_t)n);
        for (int64_t k = 0; k < n; ++k) {  // the cycle order[0] -> order[1] -> ... -> order[0]
            const int64_t i = order[(size_t)k];
            rows[(size_t)i] = {i, order[(size_t)((k + 1) % n)]};
        }
        Pattern p;
        p.n = n;
        for (const auto &row : rows) p.add_row(row);
        return p;
    };
    const auto zigzag_cycle = [](int64_t n, int64_t k, bool sink) {
        std::vector<int64_t> order{0};  // 0, then 1, k, 2, k-1, ..., then n-1 down to k+1
        for (int64_t lo = 1, hi = k; lo <= hi; ++lo, --hi) {
            order.push_back(lo);
            if (hi != lo) order.push_back(hi);
        }
        for (int64_t i = n - 1; i > k; --i) order.push_back(i);
        std::vector<std::vector<int64_t>> rows((size_t)n);
        for (size_t t = 0; t < order.size(); ++t) {  // row order[t] leads to order[t + 1]
            const int64_t i = order[t];
            rows[(size_t)i] = {i, order[(t + 1) % order.size()]};
        }
        Pattern p;
        p.n = n + (sink ? 1 : 0);
        if (sink) rows[(size_t)(k / 3)].push_back(n);  // a zigzag row leads to the sink too
        for (const auto &row : rows) p.add_row(row);
        if (sink) p.add_row({n});
        return p;
    };
    const auto grid = [](int64_t k, uint64_t seed) {
        const luprep_test::CsrArrays a = luprep_test::grid(k, 2, seed);
        Pattern p;
        p.n = a.n;
        p.m = a.n;
        p.rp = a.row_pointers;
        p.ci = a.col_indices;
        p.values = a.values;
        return p;
    };
    const std::vector<Case> cases = {
        {"cycle going down", cycle(3000, -1, false, false), 1},
        {"cycle going up", cycle(3000, 1, false, false), 1},
        {"cycle going down with a source", cycle(3000, -1, true, false), 2},
        {"cycle going down with a sink", cycle(3000, -1, false, true), 2},
        {"cycle going up with a source", cycle(3000, 1, true, false), 2},
        {"shuffled cycle", shuffled_cycle(3000, 5), 1},
        {"cycle with a zigzag", zigzag_cycle(3000, 60, false), 1},
        {"cycle with a zigzag and a sink", zigzag_cycle(3000, 60, true), 2},
        {"cycle with a short zigzag", zigzag_cycle(3000, 8, false), 1},
        {"cycle with a short zigzag and a sink", zigzag_cycle(3000, 8, true), 2},
        {"grid 60 x 60", grid(60, 1), 1},
        {"grid 100 x 100", grid(100, 2), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Structure s;
        compute(c.pattern, 0, s);
        if (HasFatalFailure()) return;
        EXPECT_EQ(s.size, c.pattern.m);
        EXPECT_EQ(s.form.square_blocks, c.square_blocks);
        EXPECT_EQ(luprep_test::block_form_faults(c.pattern, s.form), "");
    }
}

// The same matching and form with one thread and with many, and with the start's 64-bit words
// instead of 32-bit ones, on a pattern the phases must finish and on one the start matches.
TEST(Structure, ThreadCountAndWordWidthChangeNothing) {
    const Pattern patterns[] = {luprep_test::random_pattern(300000, 280000, 3, 11),
                                luprep_test::pipeline(20000, 300, 9)};
    for (const Pattern &p : patterns) {
        Structure one, many, wide;
        compute(p, 0, one, 1);
        compute(p, 0, many, 8);
        compute(p, 0, wide, 1, 64);
        if (HasFatalFailure()) return;
        for (const Structure *other : {&many, &wide}) {
            EXPECT_EQ(one.row_match, other->row_match);
            EXPECT_EQ(std::vector<int64_t>(one.form.p, one.form.p + p.m),
                      std::vector<int64_t>(other->form.p, other->form.p + p.m));
            EXPECT_EQ(std::vector<int64_t>(one.form.q, one.form.q + p.n),
                      std::vector<int64_t>(other->form.q, other->form.q + p.n));
        }
    }
}

struct BadRecord {
    const char *name;
    int64_t m, n, nnz;
    std::vector<int64_t> rp, ci;
    bool values;
    int ignore_zeros;
    int status;
    int64_t row, col;
};

// Records that cannot be read: one status each, the row and column concerned, nothing written.
TEST(Structure, BadRecordsAreReported) {
    const std::vector<BadRecord> cases = {
        {"negative rows", -1, 2, 0, {0}, {}, true, 0, LUPREP_ERR_NEGATIVE_SIZE, -1, -1},
        {"negative columns", 1, -2, 0, {0, 0}, {}, true, 0, LUPREP_ERR_NEGATIVE_SIZE, -1, -1},
        {"decreasing pointers", 2, 2, 2, {0, 2, 1}, {0, 1}, true, 0,
         LUPREP_ERR_DECREASING_ROWPTR, 1, -1},
        {"pointers past nnz", 1, 2, 1, {0, 2}, {0, 1}, true, 0, LUPREP_ERR_ROWPTR_RANGE, -1, -1},
        {"column out of range", 2, 2, 3, {0, 1, 3}, {0, 1, 2}, true, 0, LUPREP_ERR_COLUMN_INDEX,
         1, 2},
        {"negative column", 1, 2, 1, {0, 1}, {-1}, true, 0, LUPREP_ERR_COLUMN_INDEX, 0, -1},
        {"values needed", 1, 1, 1, {0, 1}, {0}, false, 1, LUPREP_ERR_NULL_ARGUMENT, -1, -1},
    };
    for (const BadRecord &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double> vals(k.ci.size(), 1.0);
        CSRMatrix A{k.m,
                    k.n,
                    k.nnz,
                    const_cast<int64_t *>(k.rp.data()),
                    const_cast<int64_t *>(k.ci.data()),
                    k.values ? vals.data() : nullptr};
        const luprep_options o = options_with(k.ignore_zeros);
        luprep_error e;
        luprep_matching mt{};
        EXPECT_EQ(luprep_maximum_matching(&A, &o, &mt, &e), k.status);
        EXPECT_EQ(e.status, k.status);
        EXPECT_EQ(e.row, k.row);
        EXPECT_EQ(e.col, k.col);
        EXPECT_NE(e.message[0], '\0');
        EXPECT_EQ(mt.row_match, nullptr);
        int64_t rank = -7;
        EXPECT_EQ(luprep_structural_rank(&A, &o, &rank, &e), k.status);
        EXPECT_EQ(rank, -7);
        luprep_block_triangular f{};
        EXPECT_EQ(luprep_block_triangular_form(&A, &o, &f, &e), k.status);
        EXPECT_EQ(f.p, nullptr);
    }
    luprep_error e;
    EXPECT_EQ(luprep_maximum_matching(nullptr, nullptr, nullptr, &e), LUPREP_ERR_NULL_ARGUMENT);
    luprep_matching mt{};
    EXPECT_EQ(luprep_maximum_matching(nullptr, nullptr, &mt, &e), LUPREP_ERR_NULL_ARGUMENT);
    // values may be null when zeros are not ignored
    std::vector<int64_t> rp{0, 1}, ci{0};
    CSRMatrix A{1, 1, 1, rp.data(), ci.data(), nullptr};
    int64_t rank = 0;
    EXPECT_EQ(luprep_structural_rank(&A, nullptr, &rank, &e), LUPREP_OK);
    EXPECT_EQ(rank, 1);
    luprep_free_matching(nullptr);
    luprep_free_block_triangular(nullptr);
}

// A callback that asks to stop: the call returns CANCELLED with nothing allocated. The pattern
// (random, two entries a row, far from a complete matching) takes several reporting intervals.
TEST(Structure, ProgressCanCancel) {
    const Pattern p = luprep_test::random_pattern(1500000, 1500000, 2, 5);
    CSRMatrix A = p.view();
    luprep_options o = options_with(0);
    std::vector<luprep_progress> seen;
    o.progress = [](const luprep_progress *progress, void *data) {
        static_cast<std::vector<luprep_progress> *>(data)->push_back(*progress);
        return 1;
    };
    o.progress_data = &seen;
    luprep_block_triangular f{};
    luprep_error e;
    ASSERT_EQ(luprep_block_triangular_form(&A, &o, &f, &e), LUPREP_ERR_CANCELLED);
    EXPECT_EQ(e.status, LUPREP_ERR_CANCELLED);
    EXPECT_EQ(f.p, nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].phase, LUPREP_PHASE_MATCHING);
    EXPECT_LE(seen[0].done, seen[0].total);
    EXPECT_EQ(seen[0].total, p.m);
}

}  // namespace
