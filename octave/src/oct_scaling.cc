// Scaling and equilibration from Octave: the library's luprep_equilibrate with its parameters
// from a struct, its factors (and matching, when it starts from one) as a struct.
#include <cmath>
#include <cstdint>

#include <octave/oct.h>
#include <octave/ov-struct.h>

#include <luprep/luprep.h>
#include <luprep/scaling.h>

#include "oct_call.h"
#include "oct_commands.h"
#include "oct_csr.h"

namespace luprep_octave {

namespace {

using ScalingResult = Owned<luprep_scaling_result, luprep_free_scaling_result>;

// The parameters from the m-file's struct (fields method, norm, symmetric, start,
// power_of_two, tol, max_steps; already checked there).
luprep_scaling_params params_of(const octave_scalar_map &p) {
    luprep_scaling_params params{};
    params.size = sizeof params;
    params.method = p.getfield("method").int_value();
    params.norm = p.getfield("norm").int_value();
    params.symmetric = p.getfield("symmetric").bool_value();
    params.start = p.getfield("start").int_value();
    params.power_of_two = p.getfield("power_of_two").bool_value();
    params.measure = 1;
    params.max_steps = p.getfield("max_steps").int_value();
    params.tol = p.getfield("tol").double_value();
    return params;
}

}  // namespace

octave_value_list scaling_command(const char *who, const octave_value_list &args) {
    const Csr csr = csr_of(args(0), who);
    const luprep_scaling_params params = params_of(args(1).scalar_map_value());
    LibraryCall call(who, args(2).int_value());
    ScalingResult result;
    const CSRMatrix A = csr.view();
    const int status = luprep_equilibrate(&A, &params, call.options(), &result.r, call.error());
    if (status != LUPREP_NOT_CONVERGED) call.check(status);  // not converged: factors all the same

    const luprep_scaling_result &r = result.r;
    octave_scalar_map m;
    m.assign("row_scale", column(r.row_scale, r.num_row));
    m.assign("col_scale", column(r.col_scale, r.num_col));
    if (r.scale) m.assign("scale", column(r.scale, r.num_row));
    if (r.perm) {
        m.assign("perm", one_based(r.perm, r.num_row));
        m.assign("iperm", one_based(r.iperm, r.num_row));
        m.assign("matched", (double)r.matched);
    }
    m.assign("steps", (double)r.steps);
    m.assign("converged", r.converged != 0);
    m.assign("deviation", r.deviation);
    m.assign("empty_rows", (double)r.empty_rows);
    m.assign("empty_cols", (double)r.empty_cols);
    m.assign("shift", (double)r.shift);
    return octave_value_list(octave_value(m));
}

}  // namespace luprep_octave
