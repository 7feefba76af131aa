// Factors kept inside the range of normal doubles by one power-of-two shift of the row factors
// up and the column factors down (static pivoting's rule, in binary exponents: a power of two
// changes no product r_i c_j, not even by rounding), or the first factor that cannot be normal.
#include <climits>
#include <cmath>

#include "preprocess/scaling_internal.h"

namespace luprep::detail {
namespace {

bool normal(double f) {
    return std::fpclassify(f) == FP_NORMAL && f > 0;
}

// Finite and positive: a shift can still move it (a subnormal moves exactly).
bool shiftable(double f) {
    return std::isfinite(f) && f > 0;
}

// The first index of f[0 .. count-1] failing test, or -1.
template <typename Test>
int64_t first_failing(const double *f, int64_t count, Test test) {
    for (int64_t k = 0; k < count; ++k) {
        if (!test(f[k])) return k;
    }
    return -1;
}

struct ExponentExtent {
    int min = INT_MAX, max = INT_MIN;
    void add(const double *f, int64_t count) {
        for (int64_t k = 0; k < count; ++k) {
            int e;
            std::frexp(f[k], &e);
            if (e < min) min = e;
            if (e > max) max = e;
        }
    }
};

ScalingFault range_fault(int64_t row, int64_t col, double factor) {
    ScalingFault f;
    f.status = LUPREP_ERR_FACTOR_RANGE;
    f.row = row;
    f.col = col;
    f.value = factor;
    return f;
}

// The first factor that is not normal: rows first, then columns.
ScalingFault first_abnormal(int64_t m, int64_t n, const double *r, const double *c) {
    const int64_t i = first_failing(r, m, normal);
    if (i >= 0) return range_fault(i, c == nullptr ? i : kNoScalingIndex, r[i]);
    const int64_t j = c != nullptr ? first_failing(c, n, normal) : -1;
    if (j >= 0) return range_fault(kNoScalingIndex, j, c[j]);
    return ScalingFault{};
}

}  // namespace

ScalingFault keep_factors_normal(int64_t m, int64_t n, double *row_scale, double *col_scale,
                                 int *shift) {
    *shift = 0;
    const ScalingFault abnormal = first_abnormal(m, n, row_scale, col_scale);
    if (!abnormal.failed() || col_scale == nullptr || m == 0 || n == 0) return abnormal;
    if (first_failing(row_scale, m, shiftable) >= 0 || first_failing(col_scale, n, shiftable) >= 0)
        return abnormal;
    ExponentExtent er, ec;
    er.add(row_scale, m);
    ec.add(col_scale, n);
    // Centres both sets of exponents on one value.
    const int s = ((ec.min + ec.max) - (er.min + er.max)) / 4;
    for (int64_t i = 0; i < m; ++i) {
        if (!normal(std::ldexp(row_scale[i], s))) return abnormal;
    }
    for (int64_t j = 0; j < n; ++j) {
        if (!normal(std::ldexp(col_scale[j], -s))) return abnormal;
    }
    for (int64_t i = 0; i < m; ++i) row_scale[i] = std::ldexp(row_scale[i], s);
    for (int64_t j = 0; j < n; ++j) col_scale[j] = std::ldexp(col_scale[j], -s);
    *shift = s;
    return ScalingFault{};
}

}  // namespace luprep::detail
