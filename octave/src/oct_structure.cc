// The structure of a matrix from Octave: a maximum matching of its pattern, the structural rank
// and the block triangular form, with indices and boundaries counted from 1.
#include <cstdint>

#include <octave/oct.h>

#include <luprep/luprep.h>
#include <luprep/structure.h>

#include "oct_call.h"
#include "oct_commands.h"
#include "oct_csr.h"

namespace luprep_octave {

namespace {

using Matching = Owned<luprep_matching, luprep_free_matching>;
using BlockTriangular = Owned<luprep_block_triangular, luprep_free_block_triangular>;

// k boundaries or positions of the library (0-based) as a row of 1-based ones.
RowVector one_based_row(const int64_t *x, int64_t k) {
    RowVector v(k);
    for (int64_t i = 0; i < k; ++i) v(i) = (double)(x[i] + 1);
    return v;
}

}  // namespace

octave_value_list matching_command(const char *who, const octave_value_list &args) {
    const Csr csr = csr_of(args(0), who);
    LibraryCall call(who, args(1).int_value());
    Matching result;
    const CSRMatrix A = csr.view();
    call.check(luprep_maximum_matching(&A, call.options(), &result.r, call.error()));
    octave_value_list out(2);
    out(0) = one_based(result.r.row_match, result.r.num_row);
    out(1) = one_based(result.r.col_match, result.r.num_col);
    return out;
}

octave_value_list rank_command(const char *who, const octave_value_list &args) {
    const Csr csr = csr_of(args(0), who);
    LibraryCall call(who, args(1).int_value());
    int64_t rank = 0;
    const CSRMatrix A = csr.view();
    call.check(luprep_structural_rank(&A, call.options(), &rank, call.error()));
    return octave_value_list(octave_value((double)rank));
}

// p, q (rows), r, s (block boundaries), cc, rr (coarse boundaries, 5 each), the number of
// blocks of the square part and the structural rank.
octave_value_list block_triangular_command(const char *who, const octave_value_list &args) {
    const Csr csr = csr_of(args(0), who);
    LibraryCall call(who, args(1).int_value());
    BlockTriangular result;
    const CSRMatrix A = csr.view();
    call.check(luprep_block_triangular_form(&A, call.options(), &result.r, call.error()));
    const luprep_block_triangular &b = result.r;
    octave_value_list out(8);
    out(0) = one_based_row(b.p, b.num_row);
    out(1) = one_based_row(b.q, b.num_col);
    out(2) = one_based_row(b.r, b.num_blocks + 1);
    out(3) = one_based_row(b.s, b.num_blocks + 1);
    out(4) = one_based_row(b.cc, 5);
    out(5) = one_based_row(b.rr, 5);
    out(6) = (double)b.square_blocks;
    out(7) = (double)b.structural_rank;
    return out;
}

}  // namespace luprep_octave
