// Static pivoting from Octave: equilibrate's P, R, C, luprep_pivot's struct and the symmetric
// form's, from one call of the library on the compressed-row copy of A.
#include <chrono>
#include <cstdint>

#include <octave/oct.h>
#include <octave/ov-struct.h>

#include <luprep/luprep.h>

#include "oct_call.h"
#include "oct_commands.h"
#include "oct_csr.h"

namespace luprep_octave {

namespace {

using PivotResult = Owned<luprep_pivot_result, luprep_free_pivot_result>;
using SymmetricResult = Owned<luprep_symmetric_result, luprep_free_symmetric_result>;

// The square matrix argument as a compressed-row copy.
Csr square_csr(const char *who, const octave_value &A) {
    if ((A.isnumeric() || A.islogical()) && A.rows() != A.columns())
        error_with_id("luprep:notSquare", "%s: A must be a square matrix, but it is %ldx%ld", who,
                      (long)A.rows(), (long)A.columns());
    return csr_of(A, who);
}

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Where a call's time went (wall clock), for the benchmark of the wrapper's overhead.
struct CallTimes {
    Clock::time_point start = Clock::now();
    double convert_ms = 0;  // Octave's columns -> the compressed-row copy
    double library_ms = 0;  // the library call alone
};

// entry(S, options, &result.r, error) on the square matrix A with `threads` threads; raises the
// Octave error of a failure (or hands Octave its interrupt).
template <class Result, void (*release)(Result *)>
void run_square(const char *who, const octave_value &A, const octave_value &threads,
                int (*entry)(const CSRMatrix *, const luprep_options *, Result *, luprep_error *),
                Owned<Result, release> &result, CallTimes &times) {
    const Csr csr = square_csr(who, A);
    LibraryCall call(who, threads.int_value());
    const CSRMatrix S = csr.view();
    const Clock::time_point converted = Clock::now();
    const int status = entry(&S, call.options(), &result.r, call.error());
    const Clock::time_point returned = Clock::now();
    times.convert_ms = ms_between(times.start, converted);
    times.library_ms = ms_between(converted, returned);
    call.check(status);
}
template <class Result, void (*release)(Result *)>
void run_square(const char *who, const octave_value &A, const octave_value &threads,
                int (*entry)(const CSRMatrix *, const luprep_options *, Result *, luprep_error *),
                Owned<Result, release> &result) {
    CallTimes times;
    run_square(who, A, threads, entry, result, times);
}

// ---- small builders of Octave values ----

// The n x n sparse matrix with the single element value[k] in column k, row row[k].
SparseMatrix one_per_column(int64_t n, const int64_t *row, const double *value) {
    SparseMatrix s(n, n, n);
    octave_idx_type *const cp = s.xcidx();
    octave_idx_type *const ri = s.xridx();
    double *const v = s.xdata();
    for (int64_t k = 0; k < n; ++k) {
        cp[k] = k;
        ri[k] = row ? row[k] : k;
        v[k] = value ? value[k] : 1.0;
    }
    cp[n] = n;
    return s;
}

octave_scalar_map stats_struct(const luprep_pivot_stats &s) {
    octave_scalar_map m;
    m.assign("matched_first_assignment", (double)s.matched_first_assignment);
    m.assign("matched_second_pass", (double)s.matched_second_pass);
    m.assign("matched_by_search", (double)s.matched_by_search);
    m.assign("searches", (double)s.searches);
    m.assign("failed_searches", (double)s.failed_searches);
    m.assign("finished_columns", (double)s.finished_columns);
    m.assign("cost_transform_ms", s.cost_transform_ms);
    m.assign("initial_matching_ms", s.initial_matching_ms);
    m.assign("augmenting_paths_ms", s.augmenting_paths_ms);
    m.assign("final_phase_ms", s.final_phase_ms);
    return m;
}

// Static pivoting's outputs (indices 1-based) and statistics, as fields of m.
void assign_pivoting(octave_scalar_map &m, const luprep_pivot_result &r) {
    m.assign("perm", one_based(r.perm, r.n));
    m.assign("iperm", one_based(r.iperm, r.n));
    m.assign("row_scale", column(r.row_scale, r.n));
    m.assign("col_scale", column(r.col_scale, r.n));
    m.assign("matched", (double)r.matched);
    m.assign("structural_rank", (double)r.structural_rank);
    m.assign("empty_rows", (double)r.empty_rows);
    m.assign("stats", stats_struct(r.stats));
}

}  // namespace

// B = R*P*A*C with P*A = A(q,:), q = iperm + 1 (row q(i) of A, matched to column i, goes to
// row i), R(i,i) = row_scale(q(i)) and C = diag(col_scale): the matched entries land on B's
// diagonal.
octave_value_list equilibrate_command(const char *who, const octave_value_list &args) {
    const bool vector_form = args(1).bool_value();
    PivotResult result;
    CallTimes times;
    run_square(who, args(0), args(2), luprep_pivot, result, times);
    const Clock::time_point outputs_start = Clock::now();

    const luprep_pivot_result &r = result.r;
    const int64_t n = r.n;
    ColumnVector row_factor(n);  // R's diagonal, in B's row order
    for (int64_t i = 0; i < n; ++i) row_factor(i) = r.row_scale[r.iperm[i]];
    octave_value_list out(5);
    if (vector_form) {
        out(0) = one_based(r.iperm, n);
        out(1) = row_factor;
        out(2) = column(r.col_scale, n);
    } else {
        Array<int64_t> placed(dim_vector(n, 1));  // column k of P holds its 1 in row placed(k)
        int64_t *const q_inverse = placed.fortran_vec();
        for (int64_t i = 0; i < n; ++i) q_inverse[r.iperm[i]] = i;
        out(0) = one_per_column(n, q_inverse, nullptr);
        out(1) = one_per_column(n, nullptr, row_factor.data());
        out(2) = one_per_column(n, nullptr, r.col_scale);
    }
    out(3) = (double)r.structural_rank;
    octave_scalar_map spent;
    spent.assign("convert_ms", times.convert_ms);
    spent.assign("library_ms", times.library_ms);
    spent.assign("output_ms", ms_between(outputs_start, Clock::now()));
    out(4) = spent;
    return out;
}

octave_value_list pivot_command(const char *who, const octave_value_list &args) {
    PivotResult result;
    run_square(who, args(0), args(1), luprep_pivot, result);

    octave_scalar_map m;
    assign_pivoting(m, result.r);
    return octave_value_list(octave_value(m));
}

octave_value_list symmetric_command(const char *who, const octave_value_list &args) {
    SymmetricResult result;
    run_square(who, args(0), args(1), luprep_symmetric_pivot, result);

    const luprep_symmetric_result &r = result.r;
    const int64_t n = r.pivot.n;
    octave_scalar_map m;
    m.assign("scale", column(r.scale, n));
    m.assign("pivots", one_based(r.pivots, n));
    m.assign("num_1x1", (double)r.num_1x1);
    m.assign("num_2x2", (double)r.num_2x2);
    m.assign("num_1x1_zero_diagonal", (double)r.num_1x1_zero_diagonal);
    assign_pivoting(m, r.pivot);
    return octave_value_list(octave_value(m));
}

}  // namespace luprep_octave
