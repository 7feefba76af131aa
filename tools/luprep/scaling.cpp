// --scaling: the scalings of <luprep/scaling.h> on the matrix read (instead of static pivoting),
// the ranges of their factors and the largest scaled entry for the summary, and the scaled
// matrix of --save-matrix.
#include <cmath>

#include "tool.h"

namespace luprep_tool {
namespace {

// Factors 2, inf and 0.5 give min 0.5, max inf and one infinite; no factors give 0 to 0.
ScaleRange range_of(const double *f, int64_t count) {
    ScaleRange r;
    r.min = count > 0 ? f[0] : 0.0;
    r.max = r.min;
    // fmin and fmax pass over a NaN when the other argument is a number, so a NaN does not spread
    // into the range.
    for (int64_t k = 0; k < count; ++k) {
        r.min = std::fmin(r.min, f[k]);
        r.max = std::fmax(r.max, f[k]);
        r.infinite += std::isinf(f[k]);
        r.zero += f[k] == 0;
    }
    return r;
}

}  // namespace

// The caller sets report.choice, report.symmetric and report.path beforehand. False means that
// failure is filled in and the factors were not evaluated.
bool run_scaling(const CSRMatrix &A, const luprep_options &library, ScalingReport &report,
                 Failure &failure) {
    const ScalingChoice &c = report.choice;
    luprep_scaling_params params{};
    params.size = sizeof params;
    params.method = c.method;
    params.norm = c.norm;
    params.symmetric = report.symmetric;
    params.start = c.from_matching ? LUPREP_START_MATCHING : LUPREP_START_NONE;
    params.power_of_two = c.power_of_two;
    params.measure = 1;
    params.max_steps = c.max_steps;
    params.tol = c.tol;
    luprep_error error{};
    const double start = now_seconds();
    const int status = luprep_equilibrate(&A, &params, &library, &report.result, &error);
    report.scaling_ms = (now_seconds() - start) * 1e3;
    // Missing the tolerance still leaves usable factors, so it counts as a result; the status and
    // message are kept in the report.
    if (status != LUPREP_OK && status != LUPREP_NOT_CONVERGED) {
        failure = library_failure(error, report.path);
        return false;
    }
    report.status = status;
    if (status == LUPREP_NOT_CONVERGED) report.message = error.message;
    report.n = A.num_row;
    report.nnz = A.nnz;
    const luprep_scaling_result &r = report.result;
    report.row_scale = range_of(r.row_scale, r.num_row);
    report.col_scale = range_of(r.col_scale, r.num_col);
    // An infinite factor times a stored zero is NaN, which fmax skips.
    for (int64_t i = 0; i < A.num_row; ++i)
        for (int64_t q = A.row_pointers[i]; q < A.row_pointers[i + 1]; ++q)
            report.max_scaled =
                std::fmax(report.max_scaled, std::fabs(r.row_scale[i] * A.csr_values[q] *
                                                       r.col_scale[A.col_indices[q]]));
    return true;
}

ScaledMatrix scaling_scaled_matrix(const CSRMatrix &A, const ScalingReport &report) {
    const luprep_scaling_result &r = report.result;
    // Without a matching there is no permutation to apply. In the symmetric case it is left out on
    // purpose, since permuting the rows alone would destroy the symmetry.
    if (r.perm == nullptr || report.symmetric)
        return row_column_scaled_matrix(A, r.row_scale, r.col_scale);
    // scaled_matrix takes row iperm[k] of the scaled matrix as its row k.
    luprep_pivot_result view{};  // borrows the arrays: never freed through it
    view.n = r.num_row;
    view.perm = r.perm;
    view.iperm = r.iperm;
    view.row_scale = r.row_scale;
    view.col_scale = r.col_scale;
    return scaled_matrix(A, view);
}

}  // namespace luprep_tool
