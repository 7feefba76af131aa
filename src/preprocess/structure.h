/* The structure of a sparse matrix: a maximum matching of rows to columns on its pattern, the
 * structural rank, and the block triangular form (Dulmage-Mendelsohn decomposition).
 *
 * Every function here reads only the pattern of an m x n compressed-row matrix (m = num_row,
 * n = num_col, rectangular allowed): a stored entry is an entry whatever its value. With the
 * option `ignore_zeros` of luprep_options set, entries whose stored value is 0 (or -0) count as
 * absent; csr_values is then read and must not be null (otherwise it may be null). Repeated
 * column indices in one row are allowed and count once. Rows and columns are 0-based.
 *
 * Maximum matching. The diagonal when every row i < min(m, n) holds column i; else a start by
 * Karp and Sipser's degree-one rule (a free column that one unmatched row holds is matched to
 * it), with a greedy choice where the rule gives nothing, which on layered and chain-like
 * patterns matches every row; then Hopcroft and Karp's method (SIAM J. Comput. 2(4), 1973):
 * phases that each find a largest set of disjoint shortest augmenting paths by one
 * breadth-first search from all unmatched rows and depth-first walks along its layers. At most
 * about 2 sqrt(min(m, n)) phases of O(nnz) each: O(nnz sqrt(m + n)) in the worst case for
 * every pattern, with explicit stacks (a chain of 10^7 rows needs no deep recursion). The
 * matching is deterministic: the same pattern in the same storage order gives the same
 * matching, whatever the thread count.
 *
 * Block triangular form. With a maximum matching M, the coarse decomposition splits rows and
 * columns into
 *   - the under-determined part: the columns reached from unmatched columns by alternating
 *     paths (column -> any row with an entry there -> that row's matched column ...), with the
 *     rows reached; it holds every unmatched column and more columns than rows;
 *   - the over-determined part: the rows reached from unmatched rows (row -> any column of its
 *     entries -> that column's matched row ...), with the columns reached; it holds every
 *     unmatched row and more rows than columns;
 *   - the square part: the rest, matched among itself (structurally nonsingular).
 * These sets do not depend on which maximum matching is used. The square part is split further
 * into the strongly connected components of the directed graph with an edge i -> j when the row
 * matched in pair i has an entry in the column of pair j (Tarjan's algorithm, iterative, after
 * two sweeps in row order that settle the common case of a square part that is one block).
 *
 * The permuted matrix C = A(p, q) is block upper triangular:
 *
 *        columns: C1        C2        C3        C4
 *   rows R1    [  A11       A12       A13       A14 ]   under-determined: R1 x (C1 u C2)
 *        R2    [  0         0         A23       A24 ]   square part:      R2 x C3
 *        R3    [  0         0         0         A34 ]   over-determined:  (R3 u R4) x C4
 *        R4    [  0         0         0         A44 ]
 *
 * with rows p[rr[k] .. rr[k+1]-1] forming R(k+1) and columns q[cc[k] .. cc[k+1]-1] forming
 * C(k+1) (rr[0] = cc[0] = 0, rr[4] = m, cc[4] = n). C1 holds the unmatched columns, R4 the
 * unmatched rows; the matching lies on the diagonals of A12, A23 and A34 (row p[rr[0] + i] is
 * matched to column q[cc[1] + i], row p[rr[1] + i] to q[cc[2] + i], row p[rr[2] + i] to
 * q[cc[3] + i]).
 *
 * The blocks r, s (num_blocks + 1 boundaries each): block k is rows p[r[k] .. r[k+1]-1] and
 * columns q[s[k] .. s[k+1]-1], and C is block upper triangular in them. In order:
 *   - the under-determined part as one block, when it has a column (C1 not empty);
 *   - the diagonal blocks of the square part. Each is irreducible (its matched graph is
 *     strongly connected; no symmetric permutation splits it further) and their number is the
 *     largest of any block triangular form of the square part;
 *   - the over-determined part as one block, when it has a row (R4 not empty).
 * Order within the parts: the rows of R1, R3 and R4 and the unmatched columns C1 in increasing
 * order, each matched column beside its row; the square part's blocks in the reverse order in
 * which Tarjan's search, started from the square part's rows in increasing order, completes
 * them (so every block's entries lie in its own or later blocks' columns), and within a block
 * the rows in increasing order. */
#ifndef LUPREP_STRUCTURE_H
#define LUPREP_STRUCTURE_H

#include <stddef.h>
#include <stdint.h>

#include <luprep/api.h>
#include <luprep/matrix.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A maximum matching of an m x n pattern. The arrays come from malloc and belong to the caller,
 * who releases them with luprep_free_matching (or free() on each). */
typedef struct luprep_matching {
    int64_t num_row;    /* m */
    int64_t num_col;    /* n */
    int64_t *row_match; /* length m: row -> matched column, -1 for an unmatched row */
    int64_t *col_match; /* length n: column -> matched row, -1 for an unmatched column */
    int64_t size;       /* matched pairs: the structural rank */
} luprep_matching;

/* The block triangular form of an m x n pattern (see the top of this header). The four arrays
 * come from malloc and belong to the caller: luprep_free_block_triangular releases them. */
typedef struct luprep_block_triangular {
    int64_t num_row;         /* m */
    int64_t num_col;         /* n */
    int64_t *p;              /* length m: the row permutation, C = A(p, q) */
    int64_t *q;              /* length n: the column permutation */
    int64_t num_blocks;      /* blocks of the fine decomposition, coarse parts included */
    int64_t *r;              /* length num_blocks + 1: block k is rows p[r[k] .. r[k+1]-1] */
    int64_t *s;              /* length num_blocks + 1: ... and columns q[s[k] .. s[k+1]-1] */
    int64_t rr[5];           /* coarse row boundaries: R1 .. R4 */
    int64_t cc[5];           /* coarse column boundaries: C1 .. C4 */
    int64_t structural_rank; /* size of the maximum matching */
    int64_t square_blocks;   /* diagonal blocks of the square part (part of num_blocks) */
} luprep_block_triangular;

/* A maximum matching of the pattern of A (m x n, options->ignore_zeros honoured). Returns
 * LUPREP_OK and fills *result, or a status code (null argument, negative size, row pointers
 * that decrease or leave 0 .. nnz, a column index outside 0 .. n-1, out of memory, cancelled),
 * leaves *result zeroed and fills *error when it is not null. Progress reports carry
 * LUPREP_PHASE_MATCHING (done = rows matched so far, total = min(m, n)). */
LUPREP_API int luprep_maximum_matching(const CSRMatrix *A, const luprep_options *options,
                                       luprep_matching *result, luprep_error *error);

/* Frees the arrays of a matching and zeroes it; null or zeroed records are left alone. */
LUPREP_API void luprep_free_matching(luprep_matching *result);

/* The structural rank of A: the size of a maximum matching of its pattern (with
 * options->ignore_zeros: of its nonzero entries). The same checks and statuses as
 * luprep_maximum_matching; *rank is written on success only. */
LUPREP_API int luprep_structural_rank(const CSRMatrix *A, const luprep_options *options,
                                      int64_t *rank, luprep_error *error);

/* The block triangular form of the pattern of A. The same checks and statuses as
 * luprep_maximum_matching; progress reports carry LUPREP_PHASE_MATCHING, then
 * LUPREP_PHASE_BLOCKS (done and total are rows). */
LUPREP_API int luprep_block_triangular_form(const CSRMatrix *A, const luprep_options *options,
                                            luprep_block_triangular *result,
                                            luprep_error *error);

/* Frees the arrays of a block triangular form and zeroes it; null or zeroed records are left
 * alone. */
LUPREP_API void luprep_free_block_triangular(luprep_block_triangular *result);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_STRUCTURE_H */
