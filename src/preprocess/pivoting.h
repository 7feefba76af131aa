/* The solver's interface to static pivoting: the process-ending entry points static_pivoting
 * and static_pivoting_v2 and the heap operations mc64Dd, mc64Ed and mc64Fd, under the names and
 * with the arguments the solver's program calls them by. A program that embeds the library calls
 * luprep_pivot of <luprep/pivot.h> instead (options, structured errors, nothing printed, the
 * same bits); this header includes it. */
#ifndef LUPREP_PIVOTING_H
#define LUPREP_PIVOTING_H

#include <stddef.h>
#include <stdint.h>

#include <luprep/api.h>
#include <luprep/matrix.h>
#include <luprep/pivot.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Static pivoting of the square matrix S, as luprep_pivot computes it (<luprep/pivot.h> says
 * what the outputs hold: unmatched rows, the factors and the double range). On return the
 * caller owns four new arrays of n = S->num_row elements, *perm, *iperm, *row_scale and
 * *col_scale, each released with free().
 *
 * Every row must hold at least one entry, at least one of them nonzero. An input that cannot be
 * used is reported with one "[ERROR] file:line --- " line on stderr and the process exits with
 * status 1, writing no output. Prints "[TIME INFO]:static pivoting elapsed time: ... ms" (processor
 * time) on stdout on success. */
LUPREP_API void static_pivoting(const CSRMatrix *S, int64_t **perm, int64_t **iperm,
                                double **row_scale, double **col_scale);

/* The same on the three raw compressed-row arrays of an n x n matrix with nnz entries. */
LUPREP_API void static_pivoting_v2(const int64_t *Ap, const int64_t *Ai, const double *Ax,
                                   int64_t n, int64_t nnz, int64_t **perm, int64_t **iperm,
                                   double **row_scale, double **col_scale);

/* Binary min-heap of columns used by the shortest-augmenting-path search. queue[0 .. L-1] holds
 * the heap, row_scale_value[c] is the key of column c and save_tmp[c] its position in queue.
 * A move climbs or descends at most n levels; ties never move a column past an equal key. */

/* Moves col up from position save_tmp[col] (after an append or after its key was lowered). */
LUPREP_API void mc64Dd(int64_t col, int64_t n, int64_t *queue, const double *row_scale_value,
                       int64_t *save_tmp);

/* Removes the root (read queue[0] first); decreases *queue_length by one. */
LUPREP_API void mc64Ed(int64_t *queue_length, int64_t n, int64_t *queue,
                       const double *row_scale_value, int64_t *save_tmp);

/* Removes the column at position loc_origin < *queue_length; decreases *queue_length by one. */
LUPREP_API void mc64Fd(int64_t loc_origin, int64_t *queue_length, int64_t n, int64_t *queue,
                       const double *row_scale_value, int64_t *save_tmp);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_PIVOTING_H */
