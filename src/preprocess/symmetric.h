/* Symmetric scaling and pivots: one factor per index and the 1x1 / 2x2 pivot blocks that a
 * symmetric factorisation (LDL^T, Bunch-Kaufman style) needs, derived from static pivoting.
 *
 * The mathematics. Let S be n x n with |a_ij| == |a_ji| for every stored entry (a symmetric or
 * skew-symmetric matrix, or one whose signs differ between the triangles), and let static
 * pivoting return the complete matching sigma (perm: row i -> column sigma(i)) with row factors
 * r and column factors c. Its duals make every entry scale to |a_ij| r_i c_j <= 1, with
 * equality on the matched entries (i, sigma(i)).
 *
 *   1. The reversed matching i -> sigma^-1(i) uses the mirrors a_sigma(i),i of the matched
 *      entries, whose magnitudes are the same, so it has the same product of magnitudes and is
 *      optimal too. An optimal matching is tight for every optimal set of duals, so its entries
 *      scale to exactly 1 as well: |a_sigma(i),i| r_sigma(i) c_i = 1.
 *   2. One factor per index, d_i = sqrt(r_i c_i), then bounds every entry of D A D:
 *        |d_i a_ij d_j| = sqrt( (|a_ij| r_i c_j) * (|a_ji| r_j c_i) ) <= 1,
 *      the geometric mean of two scaled entries that are each at most 1, and it is 1 on every
 *      matched entry (i, sigma(i)) and on its mirror, both factors of the mean being 1 there.
 *      D A D is symmetric whenever A is, which separate row and column factors are not.
 *      d_i is computed as sqrt(r_i) * sqrt(c_i): it overflows or underflows only where r_i or
 *      c_i do, and it is the same bits on every machine (sqrt is correctly rounded). Static
 *      pivoting's shift of its duals into the double range changes no product r_i c_i, so it
 *      changes no d_i beyond rounding.
 *   3. The cycles of sigma are the pivots. A cycle of length 1, sigma(i) = i, is the 1x1 pivot
 *      (i) on a diagonal entry of magnitude 1 after scaling. A longer cycle (i1 i2 ... ik),
 *      written from its smallest index i1 with i(m+1) = sigma(i(m)), is cut into the 2x2
 *      pivots (i1, i2), (i3, i4), ...; each is a matched entry and its mirror, the off-diagonal
 *      of a 2x2 block whose scaled off-diagonal magnitudes are 1. When k is odd, one index im
 *      is left as a 1x1 pivot: the one with the largest scaled diagonal |d_i a_ii d_i| among
 *      the indices of the cycle whose a_ii is stored and not 0, the first in the order
 *      i1, i2, ..., ik on a tie; the others are paired from i(m+1) on, around the cycle:
 *      (i(m+1), i(m+2)), ..., (ik, i1), ..., (i(m-2), i(m-1)), each again a matched entry.
 *      When every a_ii of the cycle is zero or not stored, im = ik, the last index. Such a
 *      pivot's diagonal may be small or absent (a symmetric solver treats it as it would any
 *      weak pivot); num_1x1_zero_diagonal counts the 1x1 pivots on a zero diagonal.
 *
 * Where the duals say nothing. An index i is matched when both row i and column i are matched
 * (perm[i] >= 0 and perm[j] == i for some j). When the matching is incomplete (S structurally
 * singular, or stored zeros blocking it: result.matched < n), the bound above still holds
 * between two matched indices, with d_i = sqrt(r_i) / sqrt(max_k |a_ik|) * sqrt(c_i), since
 * static pivoting then leaves the row maxima out of its row factors. Every index that is not
 * matched, and every index whose d_i from the duals is not a normal double (0, subnormal or
 * infinite: a matched stored zero puts its enormous cost into the duals, or the factors exceed
 * the double range), takes its factor from the largest-scaled-entry rule instead: in
 * increasing order of index, the largest factor that keeps its entries with the indices whose
 * factor is already known (the others from the duals and those of this rule before it) and
 * its own diagonal at most 1,
 *      d_i = 1 / max( sqrt|a_ii| , max over j known before i of |a_ij| d_j ),
 * or 1 when that maximum is 0 (nothing nonzero links i to a known index), never above the
 * largest finite double. Each such index has, by construction, an entry (or its diagonal)
 * that scales to 1 (up to rounding) unless d_i = 1 or the cap applies.
 *
 * When S stores a zero, the bound is checked on the factors from the duals (a matched stored
 * zero, or a path through one, can leave its enormous cost in the duals and spoil factors that
 * still look normal); if an entry between two of them scales above 1 + 1e-9, every factor
 * comes from the rule, in increasing order of index.
 *
 * The promise, then: |d_i a_ij d_j| <= 1 (up to rounding) on every entry of every matrix this
 * function accepts, and d_i is finite and not negative. Equality on the matched entries and
 * their mirrors is promised when the matching is complete and every d_i from the duals is a
 * normal double, which is the case for every structurally nonsingular matrix whose factors
 * fit the double range and whose matching needs no stored zero.
 *
 * The pivots of an incomplete matching come from its chains as from cycles: a chain starts at
 * an index whose column is unmatched, follows sigma and ends at an index whose row is
 * unmatched; it is cut into pairs from its start, an odd last index is a 1x1 pivot, and an
 * index whose row and column are both unmatched is a 1x1 pivot. */
#ifndef LUPREP_SYMMETRIC_H
#define LUPREP_SYMMETRIC_H

#include <stddef.h>
#include <stdint.h>

#include <luprep/api.h>
#include <luprep/matrix.h>
#include <luprep/pivot.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The outputs of luprep_symmetric_pivot: static pivoting's own result, as luprep_pivot returns
 * it, and the symmetric outputs derived from it. The arrays come from malloc and belong to the
 * caller, who releases them with luprep_free_symmetric_result (or free() on each).
 *
 * Layout of `pivots` (n = pivot.n indices, a permutation of 0 .. n-1, so
 * num_1x1 + 2 * num_2x2 == n):
 *   pivots[0 .. 2*num_2x2 - 1]   the 2x2 pivots, pivot k being the pair
 *                                (pivots[2k], pivots[2k+1]) with pivots[2k] < pivots[2k+1],
 *                                pairs in increasing order of their first index; each pair
 *                                {i, j} is a matched entry: perm[i] == j or perm[j] == i;
 *   pivots[2*num_2x2 .. n-1]     the 1x1 pivots, in increasing order.
 * Permuting S symmetrically by `pivots` (new index t holds old index pivots[t]) puts the 2x2
 * blocks first, along the diagonal, then the 1x1 pivots. */
typedef struct luprep_symmetric_result {
    luprep_pivot_result pivot; /* static pivoting's result, bit for bit as luprep_pivot gives
                                  it (n, perm, iperm, the factors r and c, matched, stats): a
                                  caller that needs both the LU and the symmetric scaling runs
                                  static pivoting once */
    double *scale;             /* pivot.n factors d (one per index): scale S to D S D */
    int64_t *pivots;           /* pivot.n indices: the pivots, laid out as above */
    int64_t num_1x1;           /* number of 1x1 pivots */
    int64_t num_2x2;           /* number of 2x2 pivots */
    int64_t num_1x1_zero_diagonal; /* number of 1x1 pivots whose diagonal entry a_ii is not
                                      stored or stored as 0 (a symmetric factorisation meets
                                      a zero pivot there unless it perturbs it) */
} luprep_symmetric_result;

/* Symmetric scaling and pivots of S, the full matrix (both triangles stored; num_col is not
 * read), with options (null = the defaults: see <luprep/api.h>).
 *
 * Runs static pivoting exactly as luprep_pivot does (same perm, same bits), checks the symmetry
 * and derives scale and the pivots as described at the top of this header. The check reads S
 * only and runs after static pivoting, on the threads of the options. Returns LUPREP_OK and
 * fills *result, or a luprep_status code, leaves *result zeroed (nothing allocated) and fills
 * *error when error is not null.
 *
 * Errors. Static pivoting's own checks run first, so every input it rejects is rejected with
 * the same code, message and error record as luprep_pivot reports. Then, on an input it
 * accepts, LUPREP_ERR_NOT_SYMMETRIC when the pattern or the magnitudes are not symmetric:
 * every stored a_ij needs a stored a_ji with |a_ji| == |a_ij| exactly (signs may differ; a
 * stored zero needs a stored mirror too). The error names the first offending entry in
 * storage order (rows in increasing order, each row's entries in their stored order):
 * error->row, error->col and error->position are its row, column and position, values[0] is
 * a_ij and values[1] is a_ji (NaN when the mirror is not stored); the message counts rows and
 * columns from 0, as the record does: "the matrix is not symmetric: row 1, column 2 (position
 * 3) holds 4 but row 2, column 1 holds 3" or "... but row 2, column 1 is not stored". Also
 * LUPREP_ERR_CANCELLED (the progress callback, see <luprep/api.h>; after static pivoting's own
 * reports, the symmetry check reports as LUPREP_PHASE_FINAL, with done 0 and total -1 while it
 * finishes) and LUPREP_ERR_OUT_OF_MEMORY. The thread count of the options never changes a bit
 * of the result.
 *
 * Example:
 *     luprep_symmetric_result r;
 *     luprep_error e;
 *     if (luprep_symmetric_pivot(&S, NULL, &r, &e) != LUPREP_OK) {
 *         fprintf(stderr, "%s (%s)\n", e.message, luprep_status_string(e.status));
 *     } else {
 *         for (int64_t k = 0; k < r.num_2x2; ++k)  .. block (r.pivots[2k], r.pivots[2k+1])
 *         for (int64_t t = 2 * r.num_2x2; t < r.pivot.n; ++t)  .. 1x1 pivot r.pivots[t]
 *         luprep_free_symmetric_result(&r);
 *     } */
LUPREP_API int luprep_symmetric_pivot(const CSRMatrix *S, const luprep_options *options,
                                      luprep_symmetric_result *result, luprep_error *error);

/* Frees the arrays of a result (those of result->pivot too) and zeroes it; a second call, or a
 * call on a zeroed or null result, does nothing. */
LUPREP_API void luprep_free_symmetric_result(luprep_symmetric_result *result);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_SYMMETRIC_H */
