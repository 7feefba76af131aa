/* Matrix Market reader and writer: a coordinate file (plain or gzip-compressed, recognised by
 * its first bytes; a file, a pipe, or standard input as "-") into a CSRMatrix whose arrays come
 * from malloc, and a CSRMatrix into a file.
 *
 * What is read. The banner "%%MatrixMarket matrix coordinate FIELD SYMMETRY" with FIELD one of
 * real, integer, pattern, complex and SYMMETRY one of general, symmetric, skew-symmetric,
 * hermitian (words compared without regard to case); then comment lines (starting with %) and
 * blank lines; the size line "M N L"; then L entry lines "i j [value]" with 1-based indices.
 * A general file may be rectangular (num_row = M, num_col = N; static pivoting needs M = N, the
 * structure functions of <luprep/structure.h> take any shape); symmetric, skew-symmetric and
 * hermitian files must be square. Pattern entries become 1.0. Complex entries are stored as
 * their magnitudes |re + i im| (static pivoting only looks at magnitudes), computed after
 * repeats are summed; info.complex_magnitudes says so. Symmetric, skew-symmetric and hermitian
 * files are expanded to the full matrix: the mirrored entry (j, i) of an off-diagonal (i, j)
 * gets the same value, its negation (skew) or its conjugate (hermitian, same magnitude);
 * diagonal entries are not mirrored.
 *
 * Order of the result (static pivoting breaks ties by storage order, so this is part of the
 * result):
 *   1. each row keeps its entries in the order in which they appear in the file;
 *   2. the mirrored entry (j, i) of a symmetric, skew or hermitian file is placed when its
 *      original (i, j) is read, that is, right after the entries of row j read before it;
 *   3. a repeated coordinate is summed into its first occurrence (in the order of rules 1
 *      and 2, the sum taken in that order) and takes no position of its own; info counts them;
 *   4. explicitly stored zeros (and sums that come to zero) are kept as stored entries.
 * The file is parsed in chunks on several threads (luprep_options.num_threads) and assembled in
 * file order: every array and every count of the result is the same for any number of threads.
 * A symmetric, skew or hermitian file that stores an off-diagonal entry and its mirror both
 * (the format stores one of each pair) is read by summing them as repeats; info counts them.
 *
 * Anything that cannot be used (no or unknown banner, array format, a non-square symmetric,
 * skew-symmetric or hermitian matrix, a
 * size or entry line that does not parse, an index outside the declared size, fewer or more
 * entries than declared, a value that is not a finite double (also a sum of repeats or a complex
 * magnitude beyond the double range, named by the line of the entry that made it overflow),
 * counts that overflow, a skew
 * diagonal entry that is not zero, a hermitian diagonal entry that is not real, a read or
 * decompression error, bytes behind the last gzip member other than zero padding, which gzip
 * itself only warns of) is reported as one line "FILE:LINE: reason"; no matrix is returned.
 *
 * Memory: at most about twice the final CSR arrays at the peak (two and a half for complex
 * files); about once for a general file written row by row. Comment and blank lines between
 * the entries add no memory per line (a few bytes per run of them, and the text buffers of a
 * fixed size), however many there are. Nothing is ever printed. */
#ifndef LUPREP_MATRIX_MARKET_H
#define LUPREP_MATRIX_MARKET_H

#include <stddef.h>
#include <stdint.h>

#include <luprep/api.h>
#include <luprep/matrix.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a successful read found. The two strings are static (never freed). */
typedef struct luprep_mm_info {
    const char *field;           /* "real", "integer", "pattern" or "complex" */
    const char *symmetry;        /* "general", "symmetric", "skew-symmetric" or "hermitian" */
    int64_t declared_entries;    /* L of the size line: entry lines of the file */
    int64_t expanded_entries;    /* entries after symmetric expansion, before repeats are summed */
    int64_t repeats_summed;      /* expanded entries summed into an earlier one: expanded - nnz */
    int64_t explicit_zeros;      /* stored entries of the result whose value is 0 */
    int complex_magnitudes;      /* 1 when complex values were replaced by their magnitudes */
    int compressed;              /* 1 when the file was read through zlib */
    int64_t lines;               /* lines of text read */
    int64_t bytes_read;          /* bytes of Matrix Market text read (after decompression) */
    int64_t mirror_pairs_summed; /* symmetric, skew, hermitian: off-diagonal entries stored
                                    together with their mirror (the format stores one of
                                    each pair), counted once per pair and summed as repeats */
    int64_t first_mirror_pair_line; /* first line holding one of those pairs, -1 when none */
} luprep_mm_info;

/* Reads the file at `path` into *A (num_row = num_col = N, nnz, and three arrays from malloc,
 * released with luprep_free_csr_matrix), with options (threads, progress and cancellation; null =
 * the defaults, see <luprep/api.h>) and a structured error. info may be null. path "-" reads
 * standard input. Progress is reported in phase LUPREP_PHASE_READ as bytes of the input consumed
 * (compressed bytes of a gzip file) out of the file's size (-1 for a pipe). Returns LUPREP_OK, or a
 * luprep_status code (LUPREP_ERR_CANCELLED when the progress callback asked to stop) with *error
 * filled when error is not null (error->message is the one-line report "FILE:LINE: reason", or
 * "FILE: reason" when no line is concerned; error->line is the file's line, error->reason the text
 * after "FILE:LINE: "); on failure *A and *info are not written and nothing stays allocated. The
 * thread count never changes a bit of the result. Prints nothing. */
LUPREP_API int luprep_mm_read(const char *path, const luprep_options *options, CSRMatrix *A,
                              luprep_mm_info *info, luprep_error *error);

/* luprep_mm_read with the default options, for the solver's main program: on failure prints
 * "[ERROR] file:line --- " and the report on stderr and ends the process with status 1. */
LUPREP_API void read_matrix_market(const char *path, CSRMatrix *A, luprep_mm_info *info);

/* Frees the three arrays of a record filled by the reader and zeroes the record (counts 0,
 * pointers null); a second call, or a call on a zeroed record, does nothing. */
LUPREP_API void luprep_free_csr_matrix(CSRMatrix *A);

/* What luprep_write_matrix_market writes in the banner's field. */
typedef enum luprep_mm_field {
    LUPREP_MM_FIELD_REAL = 0,    /* values in the shortest form that reads back bit for bit */
    LUPREP_MM_FIELD_INTEGER = 1, /* values must be integers */
    LUPREP_MM_FIELD_PATTERN = 2  /* no values */
} luprep_mm_field;

/* Writes A as "%%MatrixMarket matrix coordinate FIELD general", entries row by row in storage
 * order with 1-based indices, values in the shortest form that reads back to the same double
 * (integers for LUPREP_MM_FIELD_INTEGER, none for a pattern), gzip-compressed when path ends in
 * ".gz" (a sequence of gzip members); "-" writes standard output. The bytes written do not
 * depend on the thread count. Reading the file back gives every array of A bit for bit (real
 * and integer fields; pattern values come back as 1), provided no row holds a column twice (the
 * reader sums repeats). A regular file is written under a temporary name beside it and renamed
 * when complete. A file that exists is written as the shell's `>` would: only when the caller
 * may write it (its own permission decides; otherwise LUPREP_MM_ERR_WRITE "cannot write:
 * Permission denied"), and the new file keeps its permission bits, owner and group (a group the
 * caller is not in becomes the caller's); a symbolic link is followed to the file it names (or
 * would create). A file of another user that the caller may write but cannot give a new file to
 * (only a privileged caller can) is written in place, as cp writes it. Returns LUPREP_OK,
 * or LUPREP_MM_ERR_INVALID_MATRIX (a record that is not a CSR matrix, a value that is not
 * finite, or not an integer for the integer field), LUPREP_MM_ERR_WRITE,
 * LUPREP_ERR_OUT_OF_MEMORY or LUPREP_ERR_CANCELLED (progress in phase LUPREP_PHASE_WRITE,
 * entries written out of nnz), with *error filled; a failed write leaves no file and no
 * temporary file behind (a pipe, a device or a file written in place may have received part of
 * the text). */
LUPREP_API int luprep_write_matrix_market(const char *path, const CSRMatrix *A, int field,
                                          const luprep_options *options, luprep_error *error);

/* luprep_write_matrix_market with the default options, for the solver's main program: prints
 * "[ERROR] file:line --- " and the report on stderr and ends the process with status 1 on
 * failure. */
LUPREP_API void write_matrix_market(const char *path, const CSRMatrix *A, int field);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_MATRIX_MARKET_H */
