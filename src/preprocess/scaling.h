/* Scaling and equilibration: row and column factors (or one factor per index of a symmetric
 * matrix) that bring the norms of the rows and columns of Dr A Dc to 1, without a matching.
 *
 * The forms. A is an m x n compressed-row matrix (square or rectangular; num_col is read).
 *
 *   One pass (LUPREP_SCALING_ONE_PASS, max-norm only). r_i = 1 / max_j |a_ij|, then
 *   c_j = 1 / max_i |a_ij| r_i. Every entry of Dr A Dc is then at most 1 in magnitude, and
 *   every row and every column that holds a nonzero entry has max-norm 1 (up to rounding: a
 *   row's largest entry scales to 1 in the first step, and its column's factor stays 1).
 *   With power_of_two, each factor is rounded down to a power of two (r_i is the largest power
 *   of two not above 1 / max_j |a_ij|, and likewise c_j), so that applying the factors is
 *   exact; every entry stays at most 1 and every nonzero row and column has its largest scaled
 *   magnitude in (1/2, 1].
 *
 *   Iterated (LUPREP_SCALING_ITERATED), in the max-norm or the 1-norm: the equilibration of
 *   D. Ruiz, "A scaling algorithm to equilibrate both rows and columns norms in matrices"
 *   (RAL-TR-2001-034). Starting from r = c = 1 (or from static pivoting's factors), each step
 *   takes the norms R_i of the rows and C_j of the columns of the current Dr A Dc and sets
 *       r_i <- r_i / sqrt(R_i),   c_j <- c_j / sqrt(C_j)
 *   both from the same step's norms. It stops before the update once the deviation
 *       max over rows and columns with a nonzero entry of |1 - R_i|, |1 - C_j|
 *   is at most tol, or once max_steps updates were made, or when the update would take a factor
 *   out of the normal range for good (see "Factors and the double range"). In the max-norm the
 *   deviation falls by about half per step; in the 1-norm convergence needs a matrix with total
 *   support and can be much slower (without it the factors drift apart, r_i / c_j growing by a
 *   constant ratio a step, until they reach the end of the double range).
 *
 *   Symmetric (symmetric != 0): for a square A with |a_ij| == |a_ji| one factor d_i per index,
 *   so that D A D keeps the symmetry. The one pass is then d_i = 1 / sqrt(max_j |a_ij|) (every
 *   entry of D A D at most 1: |d_i a_ij d_j| <= sqrt(|a_ij| / max_k |a_ik|) sqrt(|a_ij| /
 *   max_k |a_jk|)), the iterated form d_i <- d_i / sqrt(R_i) with R_i the norm of row i of
 *   D A D (which by the symmetry is the norm of column i); the max-norm form converges with
 *   every row of D A D of max-norm 1.
 *
 *   Start from the matching (start = LUPREP_START_MATCHING, square A): static pivoting first
 *   (luprep_pivot, or luprep_symmetric_pivot for the symmetric form, with the same options and
 *   the same errors), then the iteration starts from its factors and equilibrates what they
 *   leave. The result carries the combined factors and the matching. Permuting the columns
 *   changes no row or column norm, so the factors scale A P as well as A. In the max-norm, the
 *   matching's factors already give every row and column of a complete matching max-norm 1.
 *
 * The norms, exactly. Every norm is defined as one order of floating-point operations, so that
 * the factors are the same bits on every number of threads (and across the processes of a
 * distributed run that follows the same rules):
 *   max-norm of row i      R_i = r_i * max_j (|a_ij| * c_j)        (a maximum is exact in any order)
 *   max-norm of column j   C_j = c_j * max_i (|a_ij| * r_i)
 *   1-norm of row i        R_i = r_i * sum_j (|a_ij| * c_j), summed from 0 in storage order;
 *   1-norm of column j     C_j = c_j * S_j, where the rows are cut into chunks of
 *                          LUPREP_SCALING_SUM_ROWS consecutive rows (chunk k holds rows
 *                          k * LUPREP_SCALING_SUM_ROWS .. (k+1) * LUPREP_SCALING_SUM_ROWS - 1),
 *                          the chunk's sum s_k = sum of |a_ij| * r_i over its rows' entries in
 *                          column j, from 0, in increasing row order (storage order within a
 *                          row), and S_j = (((0 + s_0) + s_1) + s_2) + ..., the chunk sums added
 *                          in increasing chunk order (an empty chunk adds nothing).
 *   A distributed face whose processes own whole rows reproduces the row norms locally; when
 *   each owns whole chunks of rows, it computes its chunks' sums s_k locally and reproduces S_j
 *   by adding them in chunk order (passing the running sums along the processes in row order,
 *   or gathering the nonzero s_k to the column's owner). In the symmetric form only the row
 *   norms are taken.
 *   The update divides by the correctly rounded square root; sqrt and division are correctly
 *   rounded on every IEEE machine, so the factors do not depend on the processor either.
 *
 * Rows and columns without a nonzero entry get the factor 1, take no part in the deviation and
 * are counted in the result (empty_rows, empty_cols).
 *
 * Factors and the double range. When a factor would not be a normal double (a row maximum
 * below the normal range makes 1 / max overflow, for instance), the rule of static pivoting is
 * applied: every row factor is multiplied and every column factor divided by one power of two
 * 2^s, which changes no product r_i c_j at all, with s centring the binary exponents of both sets
 * (s = ((min e_c + max e_c) - (min e_r + max e_r)) / 4, rounded toward zero, e the exponents
 * frexp gives), provided that all factors are then normal. No such shift exists when the
 * exponents of the rows or of the columns alone span more than the normal range, when a factor
 * is infinite or zero, and in the symmetric form, whose one factor per index cannot be shifted
 * (it must be normal as it is).
 *   The iterated forms ask the rule before every update: an update whose factors it could not
 * bring into the normal range is not made (in the 1-norm the factors of a matrix without total
 * support drift apart until that happens; in either norm a product |a_ij| r_i or |a_ij| c_j can
 * vanish below the double range and leave a norm of 0). The call then returns the factors it
 * has, with LUPREP_NOT_CONVERGED; the error record's message says why the iteration stopped,
 * its row (or, with row -1, col) names the first factor that the update would have taken out of
 * the range and values[0] the value it would have had. The deviation reported is that of the
 * factors returned, by the definitions above; it may be infinite when a norm overflows.
 *   The one pass applies the rule to its factors; when no shift exists it fails with
 * LUPREP_ERR_FACTOR_RANGE naming the first factor that is not normal (its row, or with row -1
 * its column, and its value). Factors that are infinite, zero or subnormal are never returned.
 *
 * Duplicates. The unsymmetric forms take the stored entries as they are: a column stored twice
 * in a row counts twice in the row's and the column's norms. The symmetric form, whose
 * symmetry check pairs each entry with its one mirror, rejects them (LUPREP_ERR_DUPLICATE_ENTRY).
 */
#ifndef LUPREP_SCALING_H
#define LUPREP_SCALING_H

#include <stddef.h>
#include <stdint.h>

#include <luprep/api.h>
#include <luprep/matrix.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rows per chunk of the column sums of the 1-norm (see "The norms, exactly"). */
#define LUPREP_SCALING_SUM_ROWS 4096

/* Defaults taken for a zero tol or max_steps. */
#define LUPREP_SCALING_DEFAULT_TOL 1e-8
#define LUPREP_SCALING_DEFAULT_MAX_STEPS 100

typedef enum luprep_scaling_method {
    LUPREP_SCALING_ITERATED = 0, /* equilibration, step after step (the default) */
    LUPREP_SCALING_ONE_PASS = 1  /* rows, then columns, once (max-norm only) */
} luprep_scaling_method;

typedef enum luprep_scaling_norm {
    LUPREP_NORM_MAX = 0, /* largest magnitude (the default) */
    LUPREP_NORM_ONE = 1  /* sum of magnitudes (iterated form only) */
} luprep_scaling_norm;

typedef enum luprep_scaling_start {
    LUPREP_START_NONE = 0,    /* r = c = 1 (the default) */
    LUPREP_START_MATCHING = 1 /* static pivoting's factors and matching (square A only) */
} luprep_scaling_start;

/* What to compute. A zeroed record (or a null pointer) is the iterated max-norm equilibration,
 * unsymmetric, from r = c = 1, with the default tol and max_steps. `size` as in
 * luprep_options: sizeof(luprep_scaling_params) or 0; fields past it take their defaults. */
typedef struct luprep_scaling_params {
    size_t size;      /* sizeof(luprep_scaling_params), or 0 */
    int method;       /* a luprep_scaling_method */
    int norm;         /* a luprep_scaling_norm */
    int symmetric;    /* nonzero: one factor per index (square A with symmetric magnitudes) */
    int start;        /* a luprep_scaling_start (iterated form only) */
    int power_of_two; /* nonzero: round each factor down to a power of two (one pass only) */
    int measure;      /* one pass: nonzero measures the deviation with one more pass over the
                         entries (else it is NaN); the iterated form always measures it */
    int max_steps;    /* iterated: updates at most; 0 = LUPREP_SCALING_DEFAULT_MAX_STEPS; a
                         negative count is an error */
    double tol;       /* iterated: the deviation to reach; 0 = LUPREP_SCALING_DEFAULT_TOL; a
                         negative or NaN tol is an error */
} luprep_scaling_params;

/* The outputs. Arrays come from malloc and belong to the caller, who releases them with
 * luprep_free_scaling_result (or free() on each). */
typedef struct luprep_scaling_result {
    int64_t num_row;   /* m */
    int64_t num_col;   /* n */
    double *row_scale; /* m row factors r (the symmetric form: a copy of scale) */
    double *col_scale; /* n column factors c (the symmetric form: a copy of scale) */
    double *scale;     /* symmetric form: n factors d, D A D; null otherwise */
    int64_t *perm;     /* start from the matching: static pivoting's perm (row -> column, -1 for a
                          row left unmatched); null otherwise */
    int64_t *iperm;    /* start from the matching: static pivoting's iperm; null otherwise */
    int64_t matched;   /* start from the matching: rows matched; -1 otherwise */
    int steps;         /* updates made (0 for the one pass) */
    int converged;     /* iterated: 1 when the deviation reached tol; one pass: 1 */
    double deviation;  /* max |1 - norm| over the nonzero rows and columns of the returned
                          scaling, norms as defined above (one pass without measure: NaN) */
    int64_t empty_rows; /* rows without a nonzero entry (factor 1) */
    int64_t empty_cols; /* columns without a nonzero entry (factor 1) */
    int shift;          /* s of the range rule: row factors were multiplied by 2^s, column
                           factors divided by it (0 when all factors were normal) */
} luprep_scaling_result;

/* Scales or equilibrates A as `params` asks (null = the defaults above), with options (null =
 * the defaults: see <luprep/api.h>; progress is reported as LUPREP_PHASE_SCALING with done =
 * the steps made and total = max_steps, after static pivoting's own phases when it starts from
 * the matching).
 *
 * Returns LUPREP_OK and fills *result; LUPREP_NOT_CONVERGED, also with *result filled, when the
 * iterated form stopped with the deviation still above tol, after max_steps updates or before
 * an update that would have taken a factor out of the double range (not an error: the factors
 * are those of the last update made, result->converged is 0, and *error says which); or an
 * error code,
 * leaves *result zeroed (nothing allocated) and fills *error when error is not null:
 *   LUPREP_ERR_NULL_ARGUMENT       A, result, or an array A needs, is null
 *   LUPREP_ERR_NEGATIVE_SIZE       m, n or nnz negative
 *   LUPREP_ERR_ROWPTR_RANGE        row_pointers[0] != 0 or row_pointers[m] != nnz (row is the
 *                                  first or the last row)
 *   LUPREP_ERR_DECREASING_ROWPTR   row_pointers[i] > row_pointers[i+1] (row i)
 *   LUPREP_ERR_COLUMN_INDEX        a column index outside 0 .. n-1 (row, position, col)
 *   LUPREP_ERR_NONFINITE_VALUE     a NaN or infinite value (row, col, position, values[0])
 *   LUPREP_ERR_INVALID_ARGUMENT    a parameter out of its range (an unknown method, norm or
 *                                  start, the one pass with the 1-norm, power_of_two with the
 *                                  iterated form, a negative tol or max_steps)
 *   LUPREP_ERR_NOT_SQUARE          the symmetric form or the start from the matching on m != n
 *   LUPREP_ERR_NOT_SYMMETRIC       symmetric form: a_ij stored without a mirror a_ji of equal
 *                                  magnitude (the first such entry in storage order: row,
 *                                  col, position, values[0] = a_ij, values[1] = a_ji or NaN)
 *   LUPREP_ERR_DUPLICATE_ENTRY     symmetric form: a column twice in a row (the second one)
 *   LUPREP_ERR_FACTOR_RANGE        the one pass: a factor that cannot be a normal double (see
 *                                  "Factors and the double range")
 *   LUPREP_ERR_OUT_OF_MEMORY, LUPREP_ERR_CANCELLED
 * and, when starting from the matching, every error of static pivoting with its own record.
 * Empty rows, rows of zeros and rectangular matrices are accepted by every other form.
 *
 * Threads: the loops run on options->num_threads threads (0 = automatic: the cores for large
 * inputs), but never more than one per 50,000 entries, rows and columns, so that a small input
 * runs on the calling thread whatever count is asked for; the result is the same bits for every
 * thread count. Working memory: the iterated
 * unsymmetric forms keep a column-wise copy of |A| (12 bytes per entry, 16 with 2^32 rows or
 * more; 28 while it is built), which their column norms read in place of scattered updates;
 * the symmetric form's check a transpose of the pattern (16 bytes per entry) while it runs; the
 * one pass and the symmetric iteration need O(m + n) beyond the outputs.
 *
 * Example:
 *     luprep_scaling_params p = {0};
 *     luprep_scaling_result r;
 *     luprep_error e;
 *     p.norm = LUPREP_NORM_ONE;
 *     int status = luprep_equilibrate(&A, &p, NULL, &r, &e);
 *     if (status == LUPREP_OK || status == LUPREP_NOT_CONVERGED) {
 *         .. r.row_scale, r.col_scale, r.steps, r.deviation
 *         luprep_free_scaling_result(&r);
 *     } else {
 *         fprintf(stderr, "%s\n", e.message);
 *     } */
LUPREP_API int luprep_equilibrate(const CSRMatrix *A, const luprep_scaling_params *params,
                                  const luprep_options *options, luprep_scaling_result *result,
                                  luprep_error *error);

/* Frees the arrays of a result and zeroes it; a second call, or a call on a zeroed or null
 * result, does nothing. */
LUPREP_API void luprep_free_scaling_result(luprep_scaling_result *result);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_SCALING_H */
