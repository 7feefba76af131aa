// Factors kept inside the range of normal doubles by one power-of-two shift of the row factors
// up and the column factors down (static pivoting's rule, in binary exponents: a power of two
// changes no product r_i c_j, not even by rounding), or the first factor that cannot be normal.
// The rule needs only the least and the greatest factor of each set, so that the iteration can
// ask it of every step's next factors at the cost of two comparisons a factor.
#include <cmath>

#include "preprocess/scaling_internal.h"

namespace luprep::detail {
namespace {

constexpr int kLeastNormalExponent = -1021;  // frexp's exponent of DBL_MIN
constexpr int kGreatestExponent = 1024;      // frexp's exponent of DBL_MAX

bool normal(double f) {
    return std::fpclassify(f) == FP_NORMAL && f > 0;
}

// The first index of f[0 .. count-1] failing test, or -1.
template <typename Test>
int64_t first_failing(const double *f, int64_t count, Test test) {
    for (int64_t k = 0; k < count; ++k) {
        if (!test(f[k])) return k;
    }
    return -1;
}

ScalingFault range_fault(int64_t row, int64_t col, double factor) {
    ScalingFault f;
    f.status = LUPREP_ERR_FACTOR_RANGE;
    f.row = row;
    f.col = col;
    f.value = factor;
    return f;
}

int exponent_of(double f) {
    int e;
    std::frexp(f, &e);
    return e;
}

// Every factor of the set finite and positive (a shift moves a subnormal exactly).
bool shiftable(const FactorBounds &b) {
    return b.low > 0 && b.high < bits_of(INFINITY);
}

bool all_normal(const FactorBounds &b) {
    return b.empty() || (b.low >= bits_of(DBL_MIN) && b.high <= bits_of(DBL_MAX));
}

}  // namespace

bool range_rule_shift(const FactorBounds &rows, const FactorBounds *cols, int *shift) {
    *shift = 0;
    if (all_normal(rows) && (cols == nullptr || all_normal(*cols))) return true;
    if (cols == nullptr || rows.empty() || cols->empty()) return false;
    if (!shiftable(rows) || !shiftable(*cols)) return false;
    const int r_min = exponent_of(rows.least()), r_max = exponent_of(rows.greatest());
    const int c_min = exponent_of(cols->least()), c_max = exponent_of(cols->greatest());
    // Centres both sets of exponents on one value.
    const int s = ((c_min + c_max) - (r_min + r_max)) / 4;
    if (r_min + s < kLeastNormalExponent || r_max + s > kGreatestExponent) return false;
    if (c_min - s < kLeastNormalExponent || c_max - s > kGreatestExponent) return false;
    *shift = s;
    return true;
}

ScalingFault first_abnormal(int64_t m, int64_t n, const double *r, const double *c) {
    const int64_t i = first_failing(r, m, normal);
    if (i >= 0) return range_fault(i, c == nullptr ? i : kNoScalingIndex, r[i]);
    const int64_t j = c != nullptr ? first_failing(c, n, normal) : -1;
    if (j >= 0) return range_fault(kNoScalingIndex, j, c[j]);
    return ScalingFault{};
}

ScalingFault keep_factors_normal(int64_t m, int64_t n, double *row_scale, double *col_scale,
                                 int *shift) {
    FactorBounds rows, cols;
    for (int64_t i = 0; i < m; ++i) rows.add(row_scale[i]);
    if (col_scale != nullptr) {
        for (int64_t j = 0; j < n; ++j) cols.add(col_scale[j]);
    }
    if (!range_rule_shift(rows, col_scale != nullptr ? &cols : nullptr, shift))
        return first_abnormal(m, n, row_scale, col_scale);
    if (*shift != 0) {
        for (int64_t i = 0; i < m; ++i) row_scale[i] = std::ldexp(row_scale[i], *shift);
        for (int64_t j = 0; j < n; ++j) col_scale[j] = std::ldexp(col_scale[j], -*shift);
    }
    return ScalingFault{};
}

}  // namespace luprep::detail
