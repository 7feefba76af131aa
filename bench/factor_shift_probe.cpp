// factor_shift_probe: would a shift of the factors per independent block find normal factors
// where the one shift over the whole matrix cannot?
//
//   factor_shift_probe [--matrices K] [--seed S]
//
// Builds block-diagonal matrices whose blocks hold values around 1e+300 or 1e-300 (the centre of
// each block drawn near one end of the double range) with a spread of several decades inside
// each block, every block connected by its diagonal and subdiagonal. The blocks are the
// connected components of the bipartite graph of rows, columns and entries, so the duals of
// each block do not depend on the others: pivoting one block alone gives the arguments of its
// factors that it has inside the whole matrix, and its own shift is exactly the shift a rule
// per component would apply to it (products r_i * c_j inside a block unchanged, so the scaled
// matrix is the same). The program counts the factors that are not normal doubles
//   - whole: luprep_pivot on the whole matrix,
//   - per block: the sum over the blocks of luprep_pivot on the block alone,
// and prints one line per family and a total.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <luprep/luprep.h>

namespace {

struct Triplets {
    int64_t n = 0;
    std::vector<std::vector<std::pair<int64_t, double>>> rows;
};

struct Csr {
    std::vector<int64_t> ptr, col;
    std::vector<double> val;
    CSRMatrix view(int64_t n) {
        return CSRMatrix{n, n, (int64_t)val.size(), ptr.data(), col.data(), val.data()};
    }
};

Csr to_csr(const std::vector<std::vector<std::pair<int64_t, double>>> &rows, int64_t first,
           int64_t count) {
    Csr a;
    a.ptr.push_back(0);
    for (int64_t r = first; r < first + count; ++r) {
        for (const auto &e : rows[(size_t)r]) {
            a.col.push_back(e.first - first);
            a.val.push_back(e.second);
        }
        a.ptr.push_back((int64_t)a.col.size());
    }
    return a;
}

// Non-normal factors of luprep_pivot on a, or -1 when the call fails.
int64_t nonnormal(Csr &a, int64_t n) {
    CSRMatrix s = a.view(n);
    luprep_pivot_result result;
    std::memset(&result, 0, sizeof result);
    luprep_error error;
    std::memset(&error, 0, sizeof error);
    if (luprep_pivot(&s, nullptr, &result, &error) != LUPREP_OK) return -1;
    const int64_t count = result.nonnormal_factors;
    luprep_free_pivot_result(&result);
    return count;
}

struct Family {
    const char *name;
    int min_blocks, max_blocks;
    int min_size, max_size;
    double min_centre, max_centre;  // |decimal exponent| of a block's centre
    double min_spread, max_spread;  // decades a block's values spread around its centre
    bool alternate;                 // centres alternately near 1e+300 and 1e-300
};

struct Tally {
    int64_t matrices = 0, factors = 0;
    int64_t bad_today = 0, bad_per_block = 0;        // non-normal factors
    int64_t matrices_today = 0, matrices_block = 0;  // matrices with a non-normal factor
    int64_t failures = 0;
};

void run_family(const Family &f, int matrices, std::mt19937_64 &rng, Tally &total) {
    Tally t;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto between = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
    auto ibetween = [&](int lo, int hi) { return lo + (int)(rng() % (uint64_t)(hi - lo + 1)); };
    for (int m = 0; m < matrices; ++m) {
        const int blocks = ibetween(f.min_blocks, f.max_blocks);
        std::vector<int64_t> first, size;
        std::vector<std::vector<std::pair<int64_t, double>>> rows;
        for (int b = 0; b < blocks; ++b) {
            const int64_t s = ibetween(f.min_size, f.max_size), base = (int64_t)rows.size();
            const double sign = f.alternate && b % 2 == 1 ? -1 : 1;
            const double centre = sign * between(f.min_centre, f.max_centre);
            const double spread = between(f.min_spread, f.max_spread);
            auto value = [&]() {
                double e = centre + between(-spread, spread);
                e = std::fmin(308.0, std::fmax(-307.0, e));
                return (rng() & 1 ? -1.0 : 1.0) * between(1.0, 9.99) * std::pow(10.0, e - 1);
            };
            for (int64_t i = 0; i < s; ++i) {
                std::vector<std::pair<int64_t, double>> row;
                if (i > 0) row.emplace_back(base + i - 1, value());
                row.emplace_back(base + i, value());
                for (int k = 0; k < 2 && s > 2; ++k) {
                    const int64_t j = (int64_t)(rng() % (uint64_t)s);
                    if (j != i && j != i - 1) row.emplace_back(base + j, value());
                }
                rows.push_back(row);
            }
            first.push_back(base);
            size.push_back(s);
        }
        // A column drawn twice in a row: keep one.
        for (auto &row : rows) {
            std::vector<std::pair<int64_t, double>> kept;
            for (const auto &e : row) {
                bool seen = false;
                for (const auto &k : kept) seen = seen || k.first == e.first;
                if (!seen) kept.push_back(e);
            }
            row = kept;
        }
        const int64_t n = (int64_t)rows.size();
        Csr whole = to_csr(rows, 0, n);
        const int64_t today = nonnormal(whole, n);
        int64_t per_block = 0;
        for (size_t b = 0; b < first.size() && per_block >= 0; ++b) {
            Csr block = to_csr(rows, first[b], size[b]);
            const int64_t c = nonnormal(block, size[b]);
            per_block = c < 0 ? -1 : per_block + c;
        }
        ++t.matrices;
        if (today < 0 || per_block < 0) {
            ++t.failures;
            continue;
        }
        t.factors += 2 * n;
        t.bad_today += today;
        t.bad_per_block += per_block;
        t.matrices_today += today > 0;
        t.matrices_block += per_block > 0;
    }
    std::printf("%-22s %8lld %9lld %14lld %14lld %12lld %12lld %8lld\n", f.name,
                (long long)t.matrices, (long long)t.factors, (long long)t.bad_today,
                (long long)t.bad_per_block, (long long)t.matrices_today,
                (long long)t.matrices_block, (long long)t.failures);
    total.matrices += t.matrices;
    total.factors += t.factors;
    total.bad_today += t.bad_today;
    total.bad_per_block += t.bad_per_block;
    total.matrices_today += t.matrices_today;
    total.matrices_block += t.matrices_block;
    total.failures += t.failures;
}

}  // namespace

int main(int argc, char **argv) {
    int matrices = 200;
    uint64_t seed = 27;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--matrices") == 0 && i + 1 < argc) {
            matrices = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: factor_shift_probe [--matrices K] [--seed S]\n");
            return 2;
        }
    }
    const Family families[] = {
        {"two_blocks_narrow", 2, 2, 1, 30, 290, 300, 0, 2, true},
        {"two_blocks_wide", 2, 2, 1, 30, 290, 300, 2, 10, true},
        {"many_blocks_wide", 3, 8, 1, 40, 280, 305, 0, 12, true},
        {"many_blocks_extreme", 3, 8, 1, 40, 300, 307, 0, 6, true},
        {"one_end_only", 2, 6, 1, 40, -305, -280, 0, 12, false},
    };
    std::mt19937_64 rng(seed);
    std::printf("%-22s %8s %9s %14s %14s %12s %12s %8s\n", "family", "matrices", "factors",
                "bad_whole", "bad_per_block", "mat_whole", "mat_block", "failed");
    Tally total;
    for (const Family &f : families) run_family(f, matrices, rng, total);
    std::printf("%-22s %8lld %9lld %14lld %14lld %12lld %12lld %8lld\n", "total",
                (long long)total.matrices, (long long)total.factors, (long long)total.bad_today,
                (long long)total.bad_per_block, (long long)total.matrices_today,
                (long long)total.matrices_block, (long long)total.failures);
    return 0;
}
