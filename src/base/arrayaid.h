/* Vector utilities for checking a solve: random test vectors, row-sum right-hand sides, norms. */
#ifndef LUPREP_ARRAYAID_H
#define LUPREP_ARRAYAID_H

#include <stdint.h>

#include <luprep/matrix.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A length of 0 or less is an empty vector: nothing is read or written. */

/* vector[i] = uniform integer in 0 .. 99; fresh MT19937 seeded from /dev/urandom per call. */
void random_int_vector(int64_t *vector, int64_t size);

/* vector[i] = uniform real in [-1e19, 1e19); fresh MT19937 seeded from /dev/urandom per call. */
void random_vector(double *vector, int64_t size);

/* vector[i] = +0.0 with probability 0.6, else +/- a uniform magnitude in [1e-16, 1e16). One
 * process-wide generator, seeded once on the first call: the sequence continues across calls.
 * Calls must not overlap. */
void random_sp_vector(double *vector, int64_t size);

/* Returns b of A->num_row doubles from lu_malloc (the caller owns it), b[i] = sum of row i's
 * stored values in storage order, so that A x = b is solved by the all-ones vector. */
double *init_b(CSRMatrix *A);

/* b[row_idx[k]] += values[k] for every stored entry, column by column; b has A->num_row entries
 * and is only added to. */
void init_b_csc(const CSC *A, double *b);

/* Square root of the sum of squares (no scaling against overflow). */
double l2_norm(const double *vector, int64_t size);

/* Sum of absolute values. */
double l1_norm(const double *vector, int64_t size);

/* Largest absolute value; NaN as soon as any element is NaN. */
double l_inf_norm(const double *vector, int64_t size);

/* r[i] = x[i] - y[i] for i < n; r may be x or y. */
void vector_sub(const double *x, const double *y, double *r, int64_t n);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_ARRAYAID_H */
