// The facts of one run: the diagonal of A and of the permuted, scaled matrix B = P R A C (row k
// of B is row iperm[k] of R A C, so that the matched entry of column k lies on the diagonal),
// the range of the factors, a consistency check, and why a matching is incomplete.
#include <cmath>
#include <vector>

#include "tool.h"

namespace luprep_tool {
namespace {

constexpr double kAboveOne = 1.0 + 1e-12;  // a scaled entry beyond rounding of 1

// Facts of the diagonal of the matrix whose row k is row source_row[k] of A, each stored value
// a in column j multiplied by scale(source row, j).
template <typename Scale>
DiagonalFacts diagonal_facts(const CSRMatrix &A, const int64_t *source_row, Scale scale) {
    DiagonalFacts d;
    d.min_ratio = INFINITY;
    for (int64_t k = 0; k < A.num_row; ++k) {
        const int64_t r = source_row ? source_row[k] : k;
        double row_max = 0.0, diagonal = 0.0;
        bool has_diagonal = false;
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q) {
            const int64_t j = A.col_indices[q];
            const double magnitude = std::fabs(scale(r, j, A.csr_values[q]));
            if (magnitude > row_max) row_max = magnitude;
            if (j == k) {
                has_diagonal = true;
                diagonal = magnitude;
                if (A.csr_values[q] == 0.0) ++d.stored_zero;
            } else if (magnitude > d.max_offdiagonal) {
                d.max_offdiagonal = magnitude;
            }
        }
        if (!has_diagonal) ++d.structurally_zero;
        const double ratio = row_max > 0.0 ? diagonal / row_max : 0.0;
        if (!(ratio >= d.min_ratio)) d.min_ratio = ratio;  // NaN wins, as a warning
    }
    if (A.num_row == 0) d.min_ratio = 0.0;
    return d;
}

ScaleRange scale_range(const double *s, int64_t n) {
    ScaleRange range;
    range.min = INFINITY;
    range.max = -INFINITY;
    for (int64_t i = 0; i < n; ++i) {
        if (s[i] < range.min) range.min = s[i];
        if (s[i] > range.max) range.max = s[i];
        range.infinite += std::isinf(s[i]) ? 1 : 0;
        range.zero += s[i] == 0.0 ? 1 : 0;
    }
    if (n == 0) range.min = range.max = 0.0;
    return range;
}

// ||t - y||_inf / ||s||_inf where t = the row sums b of A (each row's stored values added in
// storage order, so that A x = b is solved by the all-ones vector), permuted and multiplied by
// the row factors, y = B x at x = 1 / col_scale (the row sums of B undone column by column), and
// s the scaled absolute row sums (the size of the rounding errors to expect). It is of the order
// of the unit roundoff when the permutation, the factors and B agree.
double consistency_check(const CSRMatrix &A, const luprep_pivot_result &p) {
    const int64_t n = A.num_row;
    std::vector<double> x((size_t)n);
    for (int64_t j = 0; j < n; ++j) x[(size_t)j] = 1.0 / p.col_scale[j];
    double difference = 0.0, size = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t r = p.iperm[k];
        double b = 0.0, y = 0.0, s = 0.0;
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q) {
            const int64_t j = A.col_indices[q];
            b += A.csr_values[q];
            y += p.row_scale[r] * A.csr_values[q] * p.col_scale[j] * x[(size_t)j];
            s += std::fabs(p.row_scale[r] * A.csr_values[q]);
        }
        const double d = std::fabs(p.row_scale[r] * b - y);
        if (!(d <= difference)) difference = d;  // NaN wins, as a warning
        if (s > size) size = s;
    }
    return difference / (size > 0.0 ? size : 1.0);
}

}  // namespace

int64_t structural_rank(const CSRMatrix &A, bool nonzero,
                        const std::function<bool()> &interrupted) {
    luprep_options options{};
    options.size = sizeof options;
    options.ignore_zeros = nonzero ? 1 : 0;
    options.progress = [](const luprep_progress *, void *data) {
        return (*static_cast<const std::function<bool()> *>(data))() ? 1 : 0;
    };
    options.progress_data = const_cast<std::function<bool()> *>(&interrupted);
    int64_t rank = -1;
    if (luprep_structural_rank(&A, &options, &rank, nullptr) != LUPREP_OK) return -1;
    return rank;
}

int64_t count_refused_rows(const CSRMatrix &A, int status) {
    int64_t count = 0;
    for (int64_t r = 0; r < A.num_row; ++r) {
        const int64_t begin = A.row_pointers[r], end = A.row_pointers[r + 1];
        if (status == LUPREP_ERR_EMPTY_ROW) {
            count += begin == end ? 1 : 0;
        } else if (status == LUPREP_ERR_ZERO_ROW && begin < end) {
            double largest = 0.0;
            for (int64_t q = begin; q < end; ++q)
                largest = std::fmax(largest, std::fabs(A.csr_values[q]));
            count += largest > 0.0 ? 0 : 1;
        }
    }
    return count;
}

bool gather_facts(const CSRMatrix &A, const luprep_pivot_result &p, Facts &facts,
                  const std::function<bool()> &interrupted) {
    const int64_t n = A.num_row;
    facts.n = n;
    facts.nnz = A.nnz;
    facts.matched = p.matched;
    facts.stats = p.stats;

    facts.original = diagonal_facts(A, nullptr, [](int64_t, int64_t, double a) { return a; });
    auto scaled = [&p](int64_t r, int64_t j, double a) {
        return p.row_scale[r] * a * p.col_scale[j];
    };
    facts.permuted = diagonal_facts(A, p.iperm, scaled);

    facts.scaled_above_one = 0;
    for (int64_t r = 0; r < n; ++r)
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q)
            if (!(std::fabs(scaled(r, A.col_indices[q], A.csr_values[q])) <= kAboveOne))
                ++facts.scaled_above_one;

    facts.row_scale = scale_range(p.row_scale, n);
    facts.col_scale = scale_range(p.col_scale, n);
    facts.check = consistency_check(A, p);

    // A matching that is incomplete or uses stored zeros: why, from the structural ranks of the
    // pattern with and without the stored zeros.
    facts.matched_zeros = 0;
    for (int64_t r = 0; r < n; ++r) {
        const int64_t c = p.perm[r];
        if (c < 0) continue;
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q)
            if (A.col_indices[q] == c && A.csr_values[q] == 0.0) ++facts.matched_zeros;
    }
    facts.structural_rank = facts.nonzero_rank = n;
    facts.incomplete = Incomplete::no;
    facts.empty_rows = count_refused_rows(A, LUPREP_ERR_EMPTY_ROW);
    facts.zero_rows = p.empty_rows - facts.empty_rows;
    if (p.matched < n || facts.matched_zeros > 0) {
        facts.structural_rank = structural_rank(A, false, interrupted);
        facts.nonzero_rank = structural_rank(A, true, interrupted);
        if (facts.structural_rank < 0 || facts.nonzero_rank < 0) return false;
        facts.incomplete = facts.structural_rank < n ? Incomplete::structurally_singular
                           : facts.nonzero_rank < n  ? Incomplete::stored_zeros
                                                     : Incomplete::not_found;
    }
    return true;
}

void gather_symmetric_facts(const CSRMatrix &A, const luprep_symmetric_result &s, Facts &facts) {
    const int64_t n = A.num_row;
    SymmetricOutputs &out = facts.symmetric;
    out.used = true;
    out.scale.assign(s.scale, s.scale + n);
    out.pivots.assign(s.pivots, s.pivots + n);
    out.num_1x1 = s.num_1x1;
    out.num_2x2 = s.num_2x2;
    out.num_1x1_zero_diagonal = s.num_1x1_zero_diagonal;
    out.range = scale_range(s.scale, n);
    out.max_scaled = 0.0;
    for (int64_t r = 0; r < n; ++r)
        for (int64_t q = A.row_pointers[r]; q < A.row_pointers[r + 1]; ++q) {
            const double b = std::fabs(s.scale[r] * A.csr_values[q] * s.scale[A.col_indices[q]]);
            if (!(b <= out.max_scaled)) out.max_scaled = b;  // NaN wins, as a warning
        }
}

}  // namespace luprep_tool
