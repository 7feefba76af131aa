/* luprep on MPI: a matrix distributed in blocks of rows over the processes of a communicator,
 * static pivoting on it (gathered to one process), and a reader that parses one Matrix Market
 * file on all processes into that form. Every call is collective over its communicator: all
 * processes of the communicator call it with the same root, flags and order n.
 *
 * Distributed form. Each process holds one contiguous block of rows of the n x n matrix, as
 * distributed solvers store it: the global number of its first row, its row count (0 allowed),
 * row pointers local to the block and global column indices. The blocks of all processes tile
 * 0 .. n-1 without gaps or overlaps, in any order of the ranks; a process whose block is empty
 * passes num_rows = 0 (its arrays may then be null).
 *
 * Same bits for any number of processes. The outputs of luprep_mpi_pivot are those of
 * luprep_pivot on the assembled matrix (the blocks put one after another in row order), bit for
 * bit, for any number of processes and any cut into blocks; the reader gives every process the
 * rows of its block exactly as luprep_mm_read gives them.
 *
 * Errors. A failure anywhere (a bad block on one process, a bad entry, a failed allocation on
 * the gathering process, a line of the file that does not parse, cancellation by the root's
 * progress callback) makes the call return the same status on every process with the same
 * luprep_error record; no process is left waiting. Row and column numbers in errors are global
 * (0-based in the record, from 1 in the message), positions count in the assembled matrix.
 * Failures of MPI itself are left to the communicator's error handler (by default MPI ends the
 * job).
 *
 * Threads. The library makes MPI calls only from the thread that calls it; MPI must be
 * initialised (any thread level) and not finalised. The thread count of the options is used
 * where the work runs (static pivoting on the root, parsing on every process) and never
 * changes a bit of any output. */
#ifndef LUPREP_MPI_H
#define LUPREP_MPI_H

#include <stdint.h>

#include <mpi.h>

#include <luprep/api.h>
#include <luprep/matrix.h>
#include <luprep/matrix_market.h>
#include <luprep/pivoting.h>
#include <luprep/scaling.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One process's block of rows: rows first_row .. first_row + num_rows - 1 of the n x n matrix.
 * The entries of local row i (global row first_row + i) are at positions row_pointers[i] ..
 * row_pointers[i+1] - 1 of col_indices and values; row_pointers[0] is usually 0 but need not
 * be. Borrowed by every call: never written, never freed by the library. */
typedef struct luprep_mpi_block {
    int64_t n;             /* order of the whole matrix (the same on every process) */
    int64_t first_row;     /* global number of the block's first row */
    int64_t num_rows;      /* rows in the block, 0 allowed */
    int64_t *row_pointers; /* num_rows + 1 local positions, non-decreasing */
    int64_t *col_indices;  /* global column of each entry, 0 .. n-1 */
    double *values;        /* value of each entry */
} luprep_mpi_block;

/* luprep_mpi_pivot's flags. */
enum {
    LUPREP_MPI_WHOLE = 1 /* every process receives the whole arrays (n elements each) instead
                            of the part for its own rows and columns */
};

/* What a process receives from luprep_mpi_pivot. The arrays hold the elements first ..
 * first + count - 1 of luprep_pivot's arrays: perm[k] is the column matched to row first + k,
 * iperm[k] the row matched to column first + k (columns are owned like rows: the process owning
 * row c owns column c), row_scale[k] the factor of row first + k, col_scale[k] that of column
 * first + k. Without LUPREP_MPI_WHOLE, first and count are the block's first_row and num_rows;
 * with it, 0 and n. The arrays come from malloc (never null, also when count is 0) and are
 * released with luprep_mpi_free_pivot_result. */
typedef struct luprep_mpi_pivot_result {
    int64_t n;       /* order of the matrix */
    int64_t first;   /* global index of element 0 of the arrays */
    int64_t count;   /* elements of each array */
    int64_t *perm;   /* row -> column, -1 for a row left unmatched */
    int64_t *iperm;  /* column -> row (the whole array is a permutation of 0 .. n-1) */
    double *row_scale;
    double *col_scale;
    int64_t matched; /* rows matched in the whole matrix */
    luprep_pivot_stats stats; /* the root's figures of the call of luprep_pivot */
} luprep_mpi_pivot_result;

/* Static pivoting of the distributed matrix: the blocks are gathered to process `root` of comm,
 * luprep_pivot runs there under *options (threads, progress and cancellation: the root's
 * options are used, the others' are not read), and every process receives its part of the
 * outputs (or, with LUPREP_MPI_WHOLE in flags, the whole arrays). Collective; every process
 * passes the same root, flags and block->n. Returns LUPREP_OK with *result filled, or the same
 * status and *error on every process, with *result zeroed.
 *
 * The blocks are checked before anything is gathered: a null block, n or num_rows negative, n
 * not the same everywhere (LUPREP_ERR_NEGATIVE_SIZE, LUPREP_ERR_NULL_ARGUMENT), blocks that do
 * not tile 0 .. n-1 (LUPREP_ERR_ROW_BLOCKS), null arrays under rows, row pointers that decrease
 * or start below 0 (LUPREP_ERR_DECREASING_ROWPTR, LUPREP_ERR_ROWPTR_RANGE): the first such
 * fault in global row order is reported (faults of the layout first). Everything about the
 * entries (empty rows, zero rows, column indices, repeats, values) is luprep_pivot's verdict on
 * the assembled matrix.
 *
 * Memory per process (bytes; nnz the entries of the whole matrix, m those of the block):
 *   every process: its block (the caller's) and its outputs, 32 * count;
 *   root:          in addition the assembled matrix, 8 * (n + 1) + 16 * nnz, and luprep_pivot's
 *                  working memory, about 8 * nnz + 80 * n at the peak (the matrix is released
 *                  before the outputs are sent);
 *   transfers:     no other copy: blocks are received in place, in pieces of at most 2^27
 *                  elements, so sizes beyond MPI's int counts are fine.
 * Only the root ever holds the whole matrix. */
LUPREP_API int luprep_mpi_pivot(const luprep_mpi_block *block, int root, int flags,
                                const luprep_options *options, MPI_Comm comm,
                                luprep_mpi_pivot_result *result, luprep_error *error);

/* Frees the arrays of a result and zeroes it; null or zeroed results are left alone. */
LUPREP_API void luprep_mpi_free_pivot_result(luprep_mpi_pivot_result *result);

/* A process's block of rows as the reader returns it: the arrays (from malloc, never null) are
 * owned by the caller and released with luprep_mpi_free_block. row_pointers[0] = 0. */
LUPREP_API void luprep_mpi_free_block(luprep_mpi_block *block);

/* The row counts of the even cut: rows part * n / parts .. (part + 1) * n / parts - 1 go to
 * process `part` (0 <= part < parts). The reader's default. Returns that count. */
LUPREP_API int64_t luprep_mpi_even_rows(int64_t n, int part, int parts);

/* Reads the Matrix Market file `path` on all processes of comm into distributed form: each
 * process parses about 1/size of the file's entry lines and sends every entry (and, in a
 * symmetric, skew or hermitian file, its mirror) to the process owning its row, which puts them
 * in the file's order. Process p receives rows first .. first + rows - 1 where rows is
 * `num_rows` (pass -1 for the even cut of luprep_mpi_even_rows; otherwise the counts over the
 * ranks, in rank order, must add up to n) and first the sum of the counts of the ranks below.
 * Every process's block is, bit for bit, those rows of what luprep_mm_read gives for the file:
 * each row in the file's order, mirrors placed when their original is read, repeats summed into
 * their first occurrence in that order, explicit zeros kept. info (may be null) receives on every
 * process what luprep_mm_read's info would say about the whole file.
 *
 * Every process opens the file (a file system all of them see). A gzip-compressed file, a pipe
 * or standard input cannot be cut by bytes: the root (rank 0) reads it alone with luprep_mm_read
 * and sends each process its rows.
 *
 * Errors are luprep_mm_read's, with the same line numbers and messages "PATH:LINE: reason", on
 * every process; LUPREP_ERR_ROW_BLOCKS when the counts do not add up to n.
 *
 * Memory per process: the bytes of its part of the file, the triplets parsed from it (about 24
 * bytes an entry line, twice that for a mirrored file), the entries received for its rows (32
 * bytes each) and its block (16 bytes an entry, 8 a row). */
LUPREP_API int luprep_mpi_read(const char *path, int64_t num_rows, const luprep_options *options,
                               MPI_Comm comm, luprep_mpi_block *block, luprep_mm_info *info,
                               luprep_error *error);

/* What a process receives from luprep_mpi_equilibrate: the factors of its rows first ..
 * first + count - 1 and of the columns with the same numbers (first and count are the block's
 * first_row and num_rows), and the figures of the whole call, the same on every process. The
 * arrays come from malloc (never null) and are released with luprep_mpi_free_scaling_result. */
typedef struct luprep_mpi_scaling_result {
    int64_t n;          /* order of the matrix */
    int64_t first;      /* global index of element 0 of the arrays */
    int64_t count;      /* elements of each array */
    double *row_scale;  /* row_scale[k]: factor of row first + k */
    double *col_scale;  /* col_scale[k]: factor of column first + k */
    int steps;          /* updates made */
    int converged;      /* 1 when the deviation reached tol */
    double deviation;   /* as luprep_scaling_result's */
    int64_t empty_rows; /* rows without a nonzero entry, whole matrix */
    int64_t empty_cols; /* columns without a nonzero entry, whole matrix */
    int shift;          /* the power-of-two shift of the range rule */
} luprep_mpi_scaling_result;

/* Equilibration of the distributed matrix without gathering it: luprep_equilibrate's iterated
 * form in the max-norm or the 1-norm (params: method LUPREP_SCALING_ITERATED, norm, tol,
 * max_steps; unsymmetric, from r = c = 1; other forms give LUPREP_ERR_INVALID_ARGUMENT). Every
 * process receives the factors of its rows and columns: bit for bit luprep_equilibrate's on the
 * assembled matrix, for any number of processes, as are steps, deviation, the counts and the
 * shift. Each step's norms are the single-process call's operations: a row's on the process
 * holding it; a column's maximum combined by a maximum, a column's sum as <luprep/scaling.h>
 * defines it (chunks of LUPREP_SCALING_SUM_ROWS rows summed in row order, a chunk cut by a
 * block boundary continued by the next process from the partial sums the previous one sends it,
 * the chunk sums added in chunk order by the column's owner).
 *
 * Returns LUPREP_OK, or LUPREP_NOT_CONVERGED (also with *result filled), or the same error on
 * every process: the layout's faults as luprep_mpi_pivot, then luprep_equilibrate's (a column
 * index out of range, a value that is not finite: the least global row, positions of the
 * assembled matrix; cancellation: the progress callback of any process asking to stop ends the
 * call on all, after a step). An update that would take a factor out of the double range is not
 * made, as in luprep_equilibrate: every process returns the factors it has with
 * LUPREP_NOT_CONVERGED and the same message, row or col and values[0] naming that factor.
 *
 * Memory per process beyond its block and its factors: the factors of all columns (8 n bytes), with the max-norm the maxima of its rows by column (8 n), with
 * the 1-norm a copy of its block by columns (24 bytes an entry and 8 n) and the chunk sums sent
 * (16 bytes each, at most one per entry); a map of the columns (8 bytes an entry) when the ranks
 * do not hold their blocks in row order. Per step: one all-gather of n doubles, one
 * reduce-scatter of n doubles (max-norm) or the chunk sums' exchange (1-norm), three small
 * all-reduces. */
LUPREP_API int luprep_mpi_equilibrate(const luprep_mpi_block *block,
                                      const luprep_scaling_params *params,
                                      const luprep_options *options, MPI_Comm comm,
                                      luprep_mpi_scaling_result *result, luprep_error *error);

/* Frees the arrays of a scaling result and zeroes it; null or zeroed results are left alone. */
LUPREP_API void luprep_mpi_free_scaling_result(luprep_mpi_scaling_result *result);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_MPI_H */
