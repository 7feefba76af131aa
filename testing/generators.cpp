// The benchmark matrix families (see generators.h for each family's contract).
#include "testing/generators.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace luprep_test {
namespace {

// SplitMix64: a 64-bit state advanced by a fixed odd constant and mixed by two multiplies.
// Small, fast, and fully specified by its source, so a seed means the same stream everywhere.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in 0 .. bound-1 (bound >= 1); the modulo bias is below 2^-40 for bounds < 2^24.
    int64_t below(int64_t bound) { return (int64_t)(next() % (uint64_t)bound); }
    // Uniform in [0, 1) with 53 random bits.
    double unit() { return (double)(next() >> 11) * 0x1.0p-53; }
    // (1 + u) * 2^e with e uniform in -spread .. spread and a random sign: a value whose
    // magnitude is spread over 2 * spread binary orders. Exact (no library maths).
    double spread_value(int spread) {
        const int e = (int)below(2 * spread + 1) - spread;
        const double magnitude = std::ldexp(1.0 + unit(), e);
        return (next() & 1) ? -magnitude : magnitude;
    }

  private:
    uint64_t state_;
};

// A random permutation of 0 .. n-1 (Fisher-Yates).
std::vector<int64_t> random_permutation(int64_t n, Random &rng) {
    std::vector<int64_t> p((size_t)n);
    for (int64_t i = 0; i < n; ++i) p[(size_t)i] = i;
    for (int64_t i = n - 1; i > 0; --i) std::swap(p[(size_t)i], p[(size_t)rng.below(i + 1)]);
    return p;
}

// Appends rows one at a time; each row's entries are sorted by column when it is closed.
class Builder {
  public:
    Builder(int64_t n, int64_t expected_nnz) {
        a_.n = n;
        a_.row_pointers.reserve((size_t)n + 1);
        a_.col_indices.reserve((size_t)expected_nnz);
        a_.values.reserve((size_t)expected_nnz);
    }
    bool has(int64_t col) const {
        for (const auto &e : row_) {
            if (e.first == col) return true;
        }
        return false;
    }
    void add(int64_t col, double value) { row_.emplace_back(col, value); }
    // Adds a random column of 0 .. n-1 that the row does not hold yet and is not `excluded`.
    // The row must leave such a column free.
    void add_random(Random &rng, double value, int64_t excluded = -1) {
        int64_t col;
        do col = rng.below(a_.n);
        while (col == excluded || has(col));
        add(col, value);
    }
    int64_t row_size() const { return (int64_t)row_.size(); }
    void close_row() {
        std::sort(row_.begin(), row_.end(),
                  [](const auto &x, const auto &y) { return x.first < y.first; });
        for (const auto &e : row_) {
            a_.col_indices.push_back(e.first);
            a_.values.push_back(e.second);
        }
        a_.row_pointers.push_back((int64_t)a_.col_indices.size());
        row_.clear();
    }
    CsrArrays finish() { return std::move(a_); }

  private:
    CsrArrays a_;
    std::vector<std::pair<int64_t, double>> row_;
};

// Seeds of different families differ even for the same user seed.
uint64_t family_seed(uint64_t seed, uint64_t family_tag) {
    return seed * 0x2545F4914F6CDD1DULL ^ family_tag;
}

}  // namespace

CSRMatrix CsrArrays::view() const {
    CSRMatrix S;
    S.num_row = n;
    S.num_col = n;
    S.nnz = nnz();
    S.row_pointers = const_cast<int64_t *>(row_pointers.data());  // the record is only read
    S.col_indices = const_cast<int64_t *>(col_indices.data());
    S.csr_values = const_cast<double *>(values.data());
    return S;
}

int64_t CsrArrays::bytes() const {
    return (int64_t)(row_pointers.size() * sizeof(int64_t) + col_indices.size() * sizeof(int64_t) +
                     values.size() * sizeof(double));
}

CsrArrays dominant_diagonal(int64_t n, int64_t per_row, uint64_t seed) {
    Random rng(family_seed(seed, 0xA));
    const int64_t k = std::min(per_row, n);
    Builder b(n, n * k);
    for (int64_t i = 0; i < n; ++i) {
        double off_sum = 0;
        for (int64_t e = 1; e < k; ++e) {
            const double magnitude = 0.1 + 0.9 * rng.unit();
            off_sum += magnitude;
            b.add_random(rng, (rng.next() & 1) ? -magnitude : magnitude, i);
        }
        b.add(i, 1.0 + off_sum);
        b.close_row();
    }
    return b.finish();
}

CsrArrays wide_range(int64_t n, uint64_t seed, bool all_equal) {
    Random rng(family_seed(seed, 0xB));
    const std::vector<int64_t> p = random_permutation(n, rng);
    Builder b(n, 4 * n);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t extra = std::min<int64_t>(2 + rng.below(3), n - 1);
        // The values are drawn in both cases, so that (f) has exactly the pattern of (b).
        const double value = rng.spread_value(40);
        b.add(p[(size_t)i], all_equal ? 1.0 : value);
        for (int64_t e = 0; e < extra; ++e) {
            const double other = rng.spread_value(40);
            b.add_random(rng, all_equal ? 1.0 : other);
        }
        b.close_row();
    }
    return b.finish();
}

CsrArrays grid(int64_t k, int dims, uint64_t seed) {
    Random rng(family_seed(seed, 0xC0 + (uint64_t)dims));
    int64_t n = 1, stride[3] = {1, 1, 1};
    for (int d = 0; d < dims; ++d) {
        stride[d] = n;
        n *= k;
    }
    Builder b(n, (2 * dims + 1) * n);
    for (int64_t i = 0; i < n; ++i) {
        for (int d = 0; d < dims; ++d) {
            const int64_t coord = (i / stride[d]) % k;
            if (coord > 0) b.add(i - stride[d], rng.spread_value(3));
            if (coord + 1 < k) b.add(i + stride[d], rng.spread_value(3));
        }
        const bool drop_diagonal = rng.below(8) == 0 && b.row_size() > 0;
        if (!drop_diagonal) b.add(i, rng.spread_value(3));
        b.close_row();
    }
    return b.finish();
}

CsrArrays circuit(int64_t n, int64_t dense, uint64_t seed) {
    Random rng(family_seed(seed, 0xD));
    dense = std::min(dense, n);
    std::vector<int64_t> q = random_permutation(n, rng);
    for (int64_t i = 0; i + 1 < n; ++i) {  // remove fixed points: no diagonal in the core
        if (q[(size_t)i] == i) std::swap(q[(size_t)i], q[(size_t)i + 1]);
    }
    if (n > 1 && q[(size_t)n - 1] == n - 1) std::swap(q[(size_t)n - 1], q[0]);
    const std::vector<int64_t> order = random_permutation(n, rng);
    std::vector<char> dense_row((size_t)n, 0);
    std::vector<int64_t> dense_cols(order.begin(), order.begin() + dense);
    for (int64_t d = 0; d < dense; ++d) dense_row[(size_t)order[(size_t)(n - 1 - d)]] = 1;

    Builder b(n, 4 * n + 2 * dense * n);
    for (int64_t i = 0; i < n; ++i) {
        if (dense_row[(size_t)i]) {
            for (int64_t c = 0; c < n; ++c) b.add(c, 1.0 + rng.unit());
            b.close_row();
            continue;
        }
        if (n > 1) b.add(q[(size_t)i], rng.spread_value(20));
        const int64_t extra = std::min<int64_t>(rng.below(3), n - 2);
        for (int64_t e = 0; e < extra; ++e) b.add_random(rng, rng.spread_value(20), i);
        for (int64_t c : dense_cols) {
            if (!b.has(c)) b.add(c, 1.0 + rng.unit());
        }
        if (b.row_size() == 0) b.add(i, 1.0);  // n == 1 without dense parts
        b.close_row();
    }
    return b.finish();
}

CsrArrays layered(int64_t n, int64_t width, uint64_t seed) {
    Random rng(family_seed(seed, 0xE));
    width = std::max<int64_t>(1, std::min(width, n));
    const auto signed_value = [&rng](double magnitude) {
        return (rng.next() & 1) ? -magnitude : magnitude;
    };
    Builder b(n, 3 * n);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t layer_start = i - i % width;
        b.add(i, signed_value(1.0));
        const int64_t next = i + width;
        const int64_t wrapped = layer_start + width + (i + 1 - layer_start) % width;
        if (next < n) b.add(next, signed_value(4.0));
        if (wrapped < n && wrapped != next) b.add(wrapped, signed_value(4.0));
        b.close_row();
    }
    return b.finish();
}

CsrArrays generate(Family family, int64_t n, uint64_t seed) {
    switch (family) {
        case Family::dominant_diagonal:
            return dominant_diagonal(n, 5, seed);
        case Family::wide_range:
            return wide_range(n, seed, false);
        case Family::grid2d:
            return grid(std::max<int64_t>(1, std::llround(std::sqrt((double)n))), 2, seed);
        case Family::grid3d:
            return grid(std::max<int64_t>(1, std::llround(std::cbrt((double)n))), 3, seed);
        case Family::circuit:
            return circuit(n, 4, seed);
        case Family::layered:
            return layered(n, std::max<int64_t>(2, std::llround(std::sqrt((double)n) / 8)), seed);
        case Family::all_equal:
            return wide_range(n, seed, true);
    }
    return CsrArrays{};
}

namespace {
struct FamilyInfo {
    Family family;
    const char *letter;
    const char *name;
    const char *description;
};
constexpr FamilyInfo kInfo[] = {
    {Family::dominant_diagonal, "a", "a_dominant",
     "random, 5 per row, strictly dominant diagonal (initial matching completes)"},
    {Family::wide_range, "b", "b_wide_range",
     "random unsymmetric, 3-5 per row, magnitudes over 24 decades"},
    {Family::grid2d, "c2", "c_grid2d", "2-D 5-point grid, random values, 1/8 of diagonal absent"},
    {Family::grid3d, "c3", "c_grid3d", "3-D 7-point grid, random values, 1/8 of diagonal absent"},
    {Family::circuit, "d", "d_circuit",
     "diagonal-free core (1-3 per row) plus 4 dense rows and 4 dense columns"},
    {Family::layered, "e", "e_layered",
     "layers of width ~sqrt(n)/8: every search crosses all layers"},
    {Family::all_equal, "f", "f_all_equal", "pattern of (b), every value 1 (every cost ties)"},
};

const FamilyInfo &info(Family family) {
    for (const FamilyInfo &i : kInfo) {
        if (i.family == family) return i;
    }
    return kInfo[0];
}
}  // namespace

const char *family_name(Family family) { return info(family).name; }
const char *family_description(Family family) { return info(family).description; }

bool parse_family(const std::string &name, Family *family) {
    for (const FamilyInfo &i : kInfo) {
        if (name == i.letter || name == i.name) {
            *family = i.family;
            return true;
        }
    }
    return false;
}

}  // namespace luprep_test
