// The benchmark matrix families (see generators.h for each family's contract).
#include "testing/generators.h"

#include "testing/random_stream.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace luprep_test {
namespace {

// (1 + u) * 2^e with e uniform in -spread .. spread and a random sign: a value whose magnitude
// is spread over 2 * spread binary orders. Exact (no library maths).
double spread_value(SplitMix64 &rng, int spread) {
    // The draw of 2 * spread + 1 values is shifted down by spread: for spread 3, below(7) gives 0
    // .. 6 and e runs over -3 .. 3. Significand, exponent and sign are separate draws, so changing
    // their order changes every matrix built from a given seed.
    const int e = (int)rng.below(2 * spread + 1) - spread;
    const double magnitude = std::ldexp(1.0 + rng.unit(), e);
    return (rng.next() & 1) ? -magnitude : magnitude;
}

// A random permutation of 0 .. n-1 (Fisher-Yates).
std::vector<int64_t> random_permutation(int64_t n, SplitMix64 &rng) {
    std::vector<int64_t> p((size_t)n);
    for (int64_t i = 0; i < n; ++i) p[(size_t)i] = i;
    // The partner is drawn from 0 .. i inclusive, so an element may stay in place; leaving i out
    // would yield only cyclic permutations.
    for (int64_t i = n - 1; i > 0; --i) std::swap(p[(size_t)i], p[(size_t)rng.below(i + 1)]);
    return p;
}

// Appends rows one at a time; each row's entries are sorted by column when it is closed.
class Builder {
  public:
    // row_pointers already holds its leading 0, so each closed row appends just its end.
    // expected_nnz only sizes the reservation; a wrong estimate costs memory or a reallocation,
    // not correctness.
    Builder(int64_t n, int64_t expected_nnz) {
        a_.n = n;
        a_.row_pointers.reserve((size_t)n + 1);
        a_.col_indices.reserve((size_t)expected_nnz);
        a_.values.reserve((size_t)expected_nnz);
    }
    // A linear scan of the open row, cheap while rows stay short; circuit's dense rows avoid it by
    // adding columns in order.
    bool has(int64_t col) const {
        for (const auto &e : row_) {
            if (e.first == col) return true;
        }
        return false;
    }
    void add(int64_t col, double value) { row_.emplace_back(col, value); }
    // Adds a random column of 0 .. n-1 that the row does not hold yet and is not `excluded`.
    // The row must leave such a column free.
    void add_random(SplitMix64 &rng, double value, int64_t excluded = -1) {
        int64_t col;
        // Draws again until a free column turns up, so a row with none left would loop forever.
        // Callers therefore cap how many random entries they request.
        do col = rng.below(a_.n);
        while (col == excluded || has(col));
        add(col, value);
    }
    int64_t row_size() const { return (int64_t)row_.size(); }
    void close_row() {
        // Columns within a row are distinct, so the sorted order is unique and does not depend on
        // how the library's sort treats ties.
        std::sort(row_.begin(), row_.end(),
                  [](const auto &x, const auto &y) { return x.first < y.first; });
        for (const auto &e : row_) {
            a_.col_indices.push_back(e.first);
            a_.values.push_back(e.second);
        }
        a_.row_pointers.push_back((int64_t)a_.col_indices.size());
        row_.clear();
    }
    // Moves the arrays out, so the builder must not be used afterwards.
    CsrArrays finish() { return std::move(a_); }

  private:
    CsrArrays a_;
    std::vector<std::pair<int64_t, double>> row_;
};

// Seeds of different families differ even for the same user seed.
uint64_t family_seed(uint64_t seed, uint64_t family_tag) {
    // The multiplier is odd, so distinct seeds stay distinct modulo 2^64; the tag is mixed in
    // after the product.
    return seed * 0x2545F4914F6CDD1DULL ^ family_tag;
}

}  // namespace

// The order comes from num_row alone and num_col is not consulted, so the record should be square.
CsrArrays copy_of(const CSRMatrix &A) {
    CsrArrays a;
    a.n = A.num_row;
    a.row_pointers.assign(A.row_pointers, A.row_pointers + A.num_row + 1);
    a.col_indices.assign(A.col_indices, A.col_indices + A.nnz);
    a.values.assign(A.csr_values, A.csr_values + A.nnz);
    return a;
}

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
    SplitMix64 rng(family_seed(seed, 0xA));
    // Capping at n keeps add_random finite: with n = 3 and per_row = 5, k is 3 and the two
    // off-diagonal entries fill the rest of the row.
    const int64_t k = std::min(per_row, n);
    Builder b(n, n * k);
    for (int64_t i = 0; i < n; ++i) {
        double off_sum = 0;
        for (int64_t e = 1; e < k; ++e) {
            const double magnitude = 0.1 + 0.9 * rng.unit();
            off_sum += magnitude;
            b.add_random(rng, (rng.next() & 1) ? -magnitude : magnitude, i);
        }
        // Added last because it needs the finished sum: off-diagonal magnitudes 0.4 and 0.7 give
        // 2.1. The loop excluded column i, so this cannot be a duplicate.
        b.add(i, 1.0 + off_sum);
        b.close_row();
    }
    return b.finish();
}

CsrArrays wide_range(int64_t n, uint64_t seed, bool all_equal) {
    SplitMix64 rng(family_seed(seed, 0xB));
    const std::vector<int64_t> p = random_permutation(n, rng);
    Builder b(n, 4 * n);
    for (int64_t i = 0; i < n; ++i) {
        // Gives 2 to 4, but p(i) already occupies one column, so at most n - 1 remain; n = 1 gets
        // no extra entry.
        const int64_t extra = std::min<int64_t>(2 + rng.below(3), n - 1);
        // The values are drawn in both cases, so that (f) has exactly the pattern of (b).
        const double value = spread_value(rng, 40);
        b.add(p[(size_t)i], all_equal ? 1.0 : value);
        for (int64_t e = 0; e < extra; ++e) {
            const double other = spread_value(rng, 40);
            b.add_random(rng, all_equal ? 1.0 : other);
        }
        b.close_row();
    }
    return b.finish();
}

CsrArrays grid(int64_t k, int dims, uint64_t seed) {
    SplitMix64 rng(family_seed(seed, 0xC0 + (uint64_t)dims));
    int64_t n = 1, stride[3] = {1, 1, 1};
    for (int d = 0; d < dims; ++d) {
        // Points are numbered with axis 0 fastest: k = 4 in three dimensions gives strides 1, 4,
        // 16 and n = 64.
        stride[d] = n;
        n *= k;
    }
    Builder b(n, (2 * dims + 1) * n);
    for (int64_t i = 0; i < n; ++i) {
        for (int d = 0; d < dims; ++d) {
            // Recovers the point's coordinate along axis d; the two tests below keep neighbours
            // from wrapping over an edge. With k = 4 in two dimensions, point 7 has coordinates 3
            // and 1, hence neighbours 6, 3 and 11.
            const int64_t coord = (i / stride[d]) % k;
            if (coord > 0) b.add(i - stride[d], spread_value(rng, 3));
            if (coord + 1 < k) b.add(i + stride[d], spread_value(rng, 3));
        }
        // The draw comes first in the condition, so it is consumed for every row. The size test
        // matters for k = 1, where the diagonal is the only entry.
        const bool drop_diagonal = rng.below(8) == 0 && b.row_size() > 0;
        if (!drop_diagonal) b.add(i, spread_value(rng, 3));
        b.close_row();
    }
    return b.finish();
}

CsrArrays circuit(int64_t n, int64_t dense, uint64_t seed) {
    SplitMix64 rng(family_seed(seed, 0xD));
    dense = std::min(dense, n);
    std::vector<int64_t> q = random_permutation(n, rng);
    // Each swap clears position i without making i + 1 fixed, since i + 1 then holds i. The last
    // position has no successor and swaps with the first: 0 1 2 becomes 1 0 2, then 2 0 1.
    for (int64_t i = 0; i + 1 < n; ++i) {  // remove fixed points: no diagonal in the core
        if (q[(size_t)i] == i) std::swap(q[(size_t)i], q[(size_t)i + 1]);
    }
    if (n > 1 && q[(size_t)n - 1] == n - 1) std::swap(q[(size_t)n - 1], q[0]);
    const std::vector<int64_t> order = random_permutation(n, rng);
    std::vector<char> dense_row((size_t)n, 0);
    // Dense columns come from the front of the shuffled order and dense rows from its back, so the
    // two index sets are disjoint while 2 * dense <= n.
    std::vector<int64_t> dense_cols(order.begin(), order.begin() + dense);
    for (int64_t d = 0; d < dense; ++d) dense_row[(size_t)order[(size_t)(n - 1 - d)]] = 1;

    Builder b(n, 4 * n + 2 * dense * n);
    for (int64_t i = 0; i < n; ++i) {
        if (dense_row[(size_t)i]) {
            for (int64_t c = 0; c < n; ++c) b.add(c, 1.0 + rng.unit());
            b.close_row();
            continue;
        }
        if (n > 1) b.add(q[(size_t)i], spread_value(rng, 20));
        // Columns i and q(i) are both unavailable, leaving n - 2; for n = 1 this is -1 and the
        // loop does not run.
        const int64_t extra = std::min<int64_t>(rng.below(3), n - 2);
        for (int64_t e = 0; e < extra; ++e) b.add_random(rng, spread_value(rng, 20), i);
        for (int64_t c : dense_cols) {
            // A core entry already in a dense column keeps its value, which avoids a duplicate.
            // When c equals i, this is where a sparse row gains a diagonal entry.
            if (!b.has(c)) b.add(c, 1.0 + rng.unit());
        }
        if (b.row_size() == 0) b.add(i, 1.0);  // n == 1 without dense parts
        b.close_row();
    }
    return b.finish();
}

CsrArrays layered(int64_t n, int64_t width, uint64_t seed) {
    SplitMix64 rng(family_seed(seed, 0xE));
    // Width must be at least 1, as the loop takes remainders by it.
    width = std::max<int64_t>(1, std::min(width, n));
    const auto signed_value = [&rng](double magnitude) {
        return (rng.next() & 1) ? -magnitude : magnitude;
    };
    Builder b(n, 3 * n);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t layer_start = i - i % width;
        b.add(i, signed_value(1.0));
        const int64_t next = i + width;
        // With width 4, row 5 reaches columns 9 and 10, while row 7 reaches 11 and wraps to 8.
        const int64_t wrapped = layer_start + width + (i + 1 - layer_start) % width;
        if (next < n) b.add(next, signed_value(4.0));
        // For width 1 both targets coincide, so the second is skipped. In a short last layer,
        // wrapped may exist although next does not: n = 10 and i = 7 keeps only 8.
        if (wrapped < n && wrapped != next) b.add(wrapped, signed_value(4.0));
        b.close_row();
    }
    return b.finish();
}

CsrArrays arrow(int64_t n) {
    CsrArrays a;
    a.n = n;
    for (int64_t c = 0; c < n; ++c) {
        a.col_indices.push_back(c);
        a.values.push_back(1.0 + (double)(c % 5));
    }
    a.row_pointers.push_back((int64_t)a.col_indices.size());
    for (int64_t i = 1; i < n; ++i) {
        a.col_indices.insert(a.col_indices.end(), {0, i});
        // Column 0 cycles through 2, 3, 1 from row 1 on, so its largest value, 3, is shared by
        // rows 2, 5, 8 and so on.
        a.values.insert(a.values.end(), {1.0 + (double)(i % 3), 2.0});
        a.row_pointers.push_back((int64_t)a.col_indices.size());
    }
    return a;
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
            // The root is rounded, not the row count: n = 30 gives k = 3 and 27 rows.
            return grid(std::max<int64_t>(1, std::llround(std::cbrt((double)n))), 3, seed);
        case Family::circuit:
            return circuit(n, 4, seed);
        case Family::layered:
            // For n = 1000 the width is 4, giving 250 layers; small orders use 2, which layered
            // limits to n.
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
};
// Lookups search by value, so the order is free except that the first entry is the fallback of
// info. A new family needs a row here, or it would be reported under that first name.
constexpr FamilyInfo kInfo[] = {
    {Family::dominant_diagonal, "a", "a_dominant"},
    {Family::wide_range, "b", "b_wide_range"},
    {Family::grid2d, "c2", "c_grid2d"},
    {Family::grid3d, "c3", "c_grid3d"},
    {Family::circuit, "d", "d_circuit"},
    {Family::layered, "e", "e_layered"},
    {Family::all_equal, "f", "f_all_equal"},
};

const FamilyInfo &info(Family family) {
    for (const FamilyInfo &i : kInfo) {
        if (i.family == family) return i;
    }
    return kInfo[0];
}
}  // namespace

const char *family_name(Family family) {
    return info(family).name;
}

bool parse_family(const std::string &name, Family *family) {
    for (const FamilyInfo &i : kInfo) {
        if (name == i.letter || name == i.name) {
            *family = i.family;
            return true;
        }
    }
    // *family is left untouched when nothing matches.
    return false;
}

}  // namespace luprep_test
