/* Static pivoting for programs that embed the library: a maximum-product matching of rows to
 * columns with row and column scaling factors from its duals, so that a factorisation can run
 * without dynamic pivoting. One status-returning entry point, luprep_pivot, with the options
 * record and the structured error of <luprep/api.h>; it prints nothing and never ends the
 * process. (The solver's own process-ending forms, static_pivoting and static_pivoting_v2, are
 * declared in <luprep/pivoting.h>; they compute the same bits.) */
#ifndef LUPREP_PIVOT_H
#define LUPREP_PIVOT_H

#include <stddef.h>
#include <stdint.h>

#include <luprep/api.h>
#include <luprep/matrix.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What static pivoting computes for the square matrix S (order n = S->num_row; num_col is not
 * read): four arrays of n elements,
 *   perm      row -> matched column, -1 for a row left unmatched (see "Unmatched rows");
 *   iperm     column -> row, always a permutation of 0 .. n-1 (unmatched columns receive the
 *             unmatched rows in increasing order);
 *   row_scale, col_scale  factors. When every row is matched, |a| * row_scale[r] * col_scale[c]
 *             is 1 on the matched entries and at most 1 elsewhere (up to rounding), as far as
 *             the factors are normal doubles (see "Factors and the double range").
 *
 * Unmatched rows. A row is left unmatched in two cases, which the result does not tell apart:
 *   - S is structurally singular: no matching of all rows exists on the pattern of stored
 *     entries, and the matching returned is as large as one can be;
 *   - stored zeros block the matching: a stored zero costs DBL_MAX / 5, and a path whose
 *     length comes to DBL_MAX is never taken, so a row whose every augmenting path runs
 *     through several stored zeros (each adds up to DBL_MAX / 5) stays unmatched although S
 *     may be structurally nonsingular. Example: the 9 x 9 matrix with (0, 0) = 1 and, for
 *     r = 1 .. 8, (r, r-1) = 1 and an explicit zero at (r, r) stores every diagonal position,
 *     yet row 0 is unmatched.
 * Without stored zeros only the first case occurs. To tell them apart, compare the number of
 * matched rows with the structural rank of the pattern.
 *
 * Factors and the double range. The factors are exp(x_r) for row r and exp(y_c) for column c,
 * from the duals of the matching. When one of them would not be a normal double (+infinity, 0
 * or subnormal), every matched row's x_r is raised and every matched column's y_c lowered by
 *   s = ((min y_c + max y_c) - (min x_r + max x_r)) / 4
 * (over the matched rows and columns), which changes no product row_scale[r] * col_scale[c] and
 * centres both sets of logarithms on one value; unmatched rows and columns keep the factor 1.
 * When a shifted factor would not be normal either, the rows and columns are taken by connected
 * component of the graph of rows, columns and stored entries (rows and columns of different
 * components share no entry): each component holding an unshifted factor that is not normal
 * takes the same shift computed over its own matched rows and columns, provided that makes all
 * of its factors normal; every other component keeps its unshifted factors. No product
 * a * row_scale[r] * col_scale[c] changes. What still cannot be represented: a component whose
 * own shifted factors would not be normal either, because the logarithms of its row factors or
 * of its column factors span more than the about 1416 between those of the least and the
 * largest normal double (less when the two sets are off centre), or because a dual carries the
 * cost of a stored zero (after a path through a stored zero, or with a stored zero matched),
 * keeps its unshifted factors, with their infinities, zeros or subnormals. Factors that are all
 * normal without a shift are never shifted. */

/* What each phase did in one call; filled on success. Times are processor time in
 * milliseconds. */
typedef struct luprep_pivot_stats {
    int64_t matched_first_assignment; /* rows matched as the cheapest row of a column */
    int64_t matched_second_pass;      /* rows matched by the initial matching's second pass */
    int64_t matched_by_search;        /* rows matched by shortest augmenting paths */
    int64_t searches;                 /* augmenting-path searches run */
    int64_t failed_searches;          /* searches that found no path (row left unmatched) */
    int64_t finished_columns;         /* columns finished, summed over all searches */
    double cost_transform_ms;         /* validation and cost transform */
    double initial_matching_ms;
    double augmenting_paths_ms;
    double final_phase_ms;
    int64_t matched; /* rows matched in the end (n for a complete matching) */
} luprep_pivot_stats;

/* The outputs of luprep_pivot. The four arrays (n elements each) come from malloc and belong
 * to the caller, who releases them with luprep_free_pivot_result (or free() on each). */
typedef struct luprep_pivot_result {
    int64_t n;         /* order of the matrix */
    int64_t *perm;     /* row -> matched column, -1 for a row left unmatched (structurally
                          singular S, or stored zeros blocking the matching: see above) */
    int64_t *iperm;    /* column -> row, always a permutation of 0 .. n-1 */
    double *row_scale; /* row factors */
    double *col_scale; /* column factors */
    int64_t matched;   /* rows matched; < n when no complete matching was found (not always
                          the structural rank: see "Unmatched rows") */
    luprep_pivot_stats stats;
    int64_t structural_rank; /* of the pattern, every stored entry counted (n when matched ==
                                n): below n, the matrix is structurally singular; above
                                matched, stored zeros block the matching; -1 when the
                                memory to find it could not be had */
    int64_t empty_rows; /* with accept_empty_rows: rows without entries or with only zeros
                           (left unmatched); 0 otherwise */
    int64_t nonnormal_factors; /* row and column factors that are not normal doubles (0,
                                  subnormal or +infinity: see "Factors and the double
                                  range"); 0 when every product a * r * c is safe to form */
} luprep_pivot_result;

/* Static pivoting of S, as described above, with options (null = the defaults: see
 * <luprep/api.h>).
 *
 * Empty and all-zero rows. With options->accept_empty_rows set, a row without entries, or whose
 * stored values are all zeros, is no error: it takes no part in the cost transform or the
 * initial matching, its augmenting-path search finds no path (it counts in stats.searches and
 * stats.failed_searches), and it is left unmatched, with the row factor 1 as every unmatched
 * row; every other output is what the algorithm gives under that rule, and a matrix without
 * such rows gets exactly the outputs it gets without the option. result->empty_rows counts
 * them. (A row of zeros and NaN is still refused, as a value that is not finite would be.)
 *
 * Returns LUPREP_OK and fills *result, or a luprep_status code,
 * leaves *result zeroed (nothing allocated) and fills *error when error is not null (row,
 * column and position of the offending entry where there is one). The error's message says
 * what is wrong in words of its own, rows and columns counted from 0 as in the arrays ("row 3
 * (0-based) has no entries: rowptr[3] = rowptr[4] = 7"); static_pivoting() prints its own
 * fixed words for the three failures it has always reported ("there exits zero row in matrix
 * 3", "rowptr[3] > rowptr[3 + 1]", "now_row_max = 0") and this message for the others. The
 * status forms (this one and luprep_symmetric_pivot) hold the row pointers to the record's
 * definition, row_pointers[0] = 0 and row_pointers[n] = nnz, and refuse any other ends with
 * LUPREP_ERR_ROWPTR_RANGE: the stored entries outside them would belong to no row.
 * static_pivoting() reads the rows from row_pointers[0] to row_pointers[n] wherever those lie
 * in 0 .. nnz, as the solver always has. The thread count of the options never changes a bit of
 * the result. */
LUPREP_API int luprep_pivot(const CSRMatrix *S, const luprep_options *options,
                            luprep_pivot_result *result, luprep_error *error);

/* Frees the four arrays of a result and zeroes it; a second call, or a call on a zeroed or null
 * result, does nothing. */
LUPREP_API void luprep_free_pivot_result(luprep_pivot_result *result);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_PIVOT_H */
