/* Vector utilities for checking a solve: random test vectors, row-sum right-hand sides, norms.
 * The solver's interface: the names and arguments are those its program calls. */
#ifndef LUPREP_ARRAYAID_H
#define LUPREP_ARRAYAID_H

#include <luprep/api.h>

#include <stdint.h>

#include <luprep/matrix.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A length of 0 or less is an empty vector: nothing is read or written.
 *
 * Random vectors: MT19937 seeded with one 32-bit value read from the device "/dev/urandom". A real
 * in [a, b) takes two outputs o1, o2: u = (o1 + o2 * 2^32) / 2^64 rounded once to double, value
 * a + (b - a) * u (b itself is reached only through rounding). The device is read even for an
 * empty vector; when it cannot be opened or read, the exception of std::random_device passes
 * through to a C++ caller, and no element has been written. */

/* vector[i] = uniform integer in 0 .. 99, exactly uniform: outputs from 4294967200 = 100 * 42949672
 * up are redrawn, the others give output mod 100. A fresh generator and device on every call. */
LUPREP_API void random_int_vector(int64_t *vector, int64_t size);

/* vector[i] = uniform real in [-1e19, 1e19). A fresh generator and device on every call. */
LUPREP_API void random_vector(double *vector, int64_t size);

/* vector[i] = +0.0 with probability 0.6, else +/- a magnitude uniform over [1e-16, 1e16) (linear:
 * nine in ten lie above 1e15). Per element, in this order: the zero test (a real draw u < 0.6),
 * the magnitude, the sign (u < 0.5 keeps it positive). One process-wide device and generator,
 * created on the first call (safely when threads race for it; a creation that threw is retried by
 * the next call), so the sequence continues across calls. Calls must not overlap. */
LUPREP_API void random_sp_vector(double *vector, int64_t size);

/* Returns b of A->num_row doubles from lu_malloc (the caller owns it and releases it as lu_malloc's
 * buffers are released), b[i] = sum of row i's stored values added in storage order, 0.0 for an
 * empty row, so that A x = b is solved by the all-ones vector. */
LUPREP_API double *init_b(CSRMatrix *A);

/* b[row_idx[k]] += values[k] for every stored entry, column by column; b has A->num_row entries
 * and is only added to. */
LUPREP_API void init_b_csc(const CSC *A, double *b);

/* Square root of the sum of squares (no scaling against overflow). */
LUPREP_API double l2_norm(const double *vector, int64_t size);

/* Sum of absolute values. */
LUPREP_API double l1_norm(const double *vector, int64_t size);

/* Largest absolute value; NaN as soon as any element is NaN. */
LUPREP_API double l_inf_norm(const double *vector, int64_t size);

/* r[i] = x[i] - y[i] for i < n; r may be x or y. */
LUPREP_API void vector_sub(const double *x, const double *y, double *r, int64_t n);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_ARRAYAID_H */
