// Symmetric test matrices from the benchmark families: the pattern of A + A^T with one value
// per pair of mirrors, for the symmetric form's tests and benchmark.
#ifndef LUPREP_TESTING_SYMMETRIC_MATRICES_H
#define LUPREP_TESTING_SYMMETRIC_MATRICES_H

#include "testing/generators.h"

namespace luprep_test {

// The matrix S with the pattern of A + A^T whose entries s_ij and s_ji (i < j) both take the
// value of a_ij when it is stored, else of a_ji; the one below the diagonal is negated when
// `skew` (so |s_ij| == |s_ji| always). Diagonal entries are those of A. Rows are stored by
// increasing column. A complete matching of A is one of S, so a family that holds the entries
// of a permutation stays structurally nonsingular; the values keep the family's spread and
// signs, so S is indefinite, and a family without diagonal (the circuit core) needs 2x2 pivots.
CsrArrays symmetrize(const CsrArrays &A, bool skew);

}  // namespace luprep_test

#endif  // LUPREP_TESTING_SYMMETRIC_MATRICES_H
