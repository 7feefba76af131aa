/* The embedding API's common parts: status names, the structured error record, the options
 * record with its progress callback, and the runtime version.
 *
 * Every status-returning entry point of the library (static pivoting, the symmetric form, the
 * Matrix Market reader and writer) takes an optional `const luprep_options *` (null or a zeroed
 * record = the defaults) and an optional `luprep_error *` that it fills on failure. They print
 * nothing and never end the process. */
#ifndef LUPREP_API_H
#define LUPREP_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- export macro: the shared library exports exactly the public API ---- */
#if defined(_WIN32)
#define LUPREP_API
#elif defined(__GNUC__) || defined(__clang__)
#define LUPREP_API __attribute__((visibility("default")))
#else
#define LUPREP_API
#endif

/* ---- runtime version ---- */

/* The version of the library linked at run time, "MAJOR.MINOR.PATCH" (static storage). Any of
 * the three pointers may be null; the others receive the numbers. Compare with the
 * LUPREP_VERSION_* macros of <luprep/version.h> for the headers compiled against. */
LUPREP_API const char *luprep_version(int *major, int *minor, int *patch);

/* ---- status codes ---- */

/* Every status a status-returning entry point of the library returns, once: the enumerator,
 * its value (the values never change), a short stable token (the tool's --json "code"; two
 * codes may share one kind of failure) and the default English message of
 * luprep_status_string(). X(name, value, token, message) is applied to each row, so a program
 * can build its own tables from this one (the tool and the Python package do). New codes take
 * new values; 20 and 33 are retired (the reader's old null-argument and out-of-memory codes). */
#define LUPREP_STATUS_TABLE(X)                                                                   \
    X(LUPREP_OK, 0, "ok", "success")                                                             \
    /* static pivoting: the matrix */                                                            \
    X(LUPREP_ERR_EMPTY_ROW, 1, "empty_row", "a row has no entries")                              \
    X(LUPREP_ERR_DECREASING_ROWPTR, 2, "row_pointers", "the row pointers decrease")              \
    X(LUPREP_ERR_ZERO_ROW, 3, "zero_row", "a row has no nonzero value (only zeros or NaN)")      \
    X(LUPREP_ERR_NEGATIVE_SIZE, 4, "size", "a negative size") /* n < 0 or nnz < 0 */             \
    X(LUPREP_ERR_ROWPTR_RANGE, 5, "row_pointers", "row pointers outside the stored entries")     \
    X(LUPREP_ERR_COLUMN_INDEX, 6, "column_index", "a column index out of range")                 \
    X(LUPREP_ERR_DUPLICATE_ENTRY, 7, "duplicate_entry", "a column appears twice in one row")     \
    X(LUPREP_ERR_NONFINITE_VALUE, 8, "value", "a value that is not finite") /* NaN, +/-inf */    \
    /* every entry point */                                                                      \
    X(LUPREP_ERR_OUT_OF_MEMORY, 9, "out_of_memory", "out of memory") /* an allocation failed */  \
    X(LUPREP_ERR_NULL_ARGUMENT, 10, "null_argument", "a required pointer is null")               \
    X(LUPREP_ERR_CANCELLED, 11, "interrupted", "cancelled") /* the progress callback said stop */\
    /* the symmetric form */                                                                     \
    X(LUPREP_ERR_NOT_SYMMETRIC, 12, "not_symmetric", "the matrix is not symmetric")              \
    /* the Matrix Market reader and writer */                                                    \
    X(LUPREP_MM_ERR_OPEN, 21, "open", "the file cannot be opened")                               \
    X(LUPREP_MM_ERR_READ, 22, "read", "the file cannot be read") /* also corrupt gzip data */    \
    X(LUPREP_MM_ERR_BANNER, 23, "banner", "not a Matrix Market coordinate file")                 \
    X(LUPREP_MM_ERR_ARRAY_FORMAT, 24, "array_format", "a dense (array) Matrix Market file")      \
    X(LUPREP_MM_ERR_NOT_SQUARE, 25, "not_square", "the matrix is not square")                    \
    X(LUPREP_MM_ERR_SIZE_LINE, 26, "size_line", "a bad size line")                               \
    X(LUPREP_MM_ERR_ENTRY, 27, "entry", "a bad entry line")                                      \
    X(LUPREP_MM_ERR_INDEX, 28, "index", "an index outside the declared size")                    \
    X(LUPREP_MM_ERR_COUNT, 29, "entry_count", "the number of entries differs from the size line")\
    X(LUPREP_MM_ERR_VALUE, 30, "value", "a value that is not a finite double")                   \
    X(LUPREP_MM_ERR_SYMMETRY, 31, "symmetry", "a diagonal entry that the symmetry forbids")      \
    X(LUPREP_MM_ERR_OVERFLOW, 32, "overflow", "a count too large") /* beyond 64 bits or memory */\
    X(LUPREP_MM_ERR_WRITE, 34, "write", "the file cannot be written")                            \
    X(LUPREP_MM_ERR_INVALID_MATRIX, 35, "invalid_matrix", "not a valid compressed-row matrix")   \
    /* the distributed calls (<luprep/mpi.h>) */                                                 \
    X(LUPREP_ERR_ROW_BLOCKS, 40, "row_blocks", "the row blocks do not tile the rows")           \
    /* the scalings */                                                                           \
    X(LUPREP_NOT_CONVERGED, 50, "not_converged", "the tolerance was not reached") /* not an error */\
    X(LUPREP_ERR_INVALID_ARGUMENT, 51, "invalid_argument", "a parameter out of its range")       \
    X(LUPREP_ERR_NOT_SQUARE, 52, "not_square", "the matrix is not square")                       \
    X(LUPREP_ERR_FACTOR_RANGE, 53, "factor_range", "a factor outside the range of doubles")

#define LUPREP_STATUS_ENUMERATOR_(name, value, token, message) name = value,
typedef enum luprep_status {
    LUPREP_STATUS_TABLE(LUPREP_STATUS_ENUMERATOR_)
    /* Earlier names, the same codes: the reader's success and its null-argument and
     * out-of-memory codes are the library's. */
    LUPREP_MM_OK = LUPREP_OK,
    LUPREP_MM_ERR_NULL_ARGUMENT = LUPREP_ERR_NULL_ARGUMENT,
    LUPREP_MM_ERR_OUT_OF_MEMORY = LUPREP_ERR_OUT_OF_MEMORY
} luprep_status;
#undef LUPREP_STATUS_ENUMERATOR_

/* The default message of a status code of the table above, such as "a row has no entries";
 * "unknown status" for a code the library does not use. Static storage, never null. */
LUPREP_API const char *luprep_status_string(int code);

/* ---- structured errors ---- */

/* What went wrong in a failed call. Indices are 0-based as in the arrays; -1 where none is
 * concerned. A successful call sets status = 0, every index to -1 and message[0] = 0. */
typedef struct luprep_error {
    int status;       /* the code the call returned */
    int64_t row;      /* row concerned (0-based), -1 if none */
    int64_t col;      /* column concerned (0-based), -1 if none */
    int64_t position; /* stored position (index into col_indices / csr_values), -1 if none */
    int64_t line;     /* reader and writer: line of the file (1-based), -1 if none */
    int64_t count; /* how many rows/entries share the fault where the call counts them, else -1 */
    double values[2];  /* values concerned (an entry and its mirror, say); NaN where unused */
    char message[512]; /* the whole one-line message, no trailing newline (as the process-ending
                          forms print it, without their "[ERROR] file:line --- " prefix) */
    char reason[512];  /* the message without its "FILE:LINE: " location (reader, writer); the
                          same as message otherwise */
} luprep_error;

/* ---- progress and cancellation ---- */

typedef enum luprep_phase {
    LUPREP_PHASE_READ = 1, /* reading a file: done/total are bytes (total -1 if unknown) */
    LUPREP_PHASE_COST_TRANSFORM = 2,   /* validation and costs: done/total are rows */
    LUPREP_PHASE_INITIAL_MATCHING = 3, /* done = rows matched so far, total = n */
    LUPREP_PHASE_AUGMENTING_PATHS = 4, /* done = searches run, total = searches needed (no
                                          measure of time: later searches are often far
                                          longer; only READ and WRITE go by their done/total) */
    LUPREP_PHASE_FINAL = 5,            /* factors and permutation */
    LUPREP_PHASE_WRITE = 6,            /* writing a file: done/total are entries */
    LUPREP_PHASE_MATCHING = 7,         /* maximum matching of a pattern: done = rows matched,
                                          total = min(rows, columns) */
    LUPREP_PHASE_BLOCKS = 8,           /* block triangular form: done/total are rows */
    LUPREP_PHASE_SCALING = 9           /* scaling: done = steps made, total = steps allowed */
} luprep_phase;

typedef struct luprep_progress {
    int phase;         /* a luprep_phase */
    int64_t done;      /* work done in this phase (see luprep_phase) */
    int64_t total;     /* work of the phase, -1 when unknown */
    double elapsed_ms; /* wall-clock milliseconds since the call started */
} luprep_progress;

/* Called on the calling thread, at most about every 100 ms of work (never more often), with the
 * state of the call. Returning nonzero cancels the call: it stops promptly (well under a second),
 * frees what it allocated, writes no output and returns LUPREP_ERR_CANCELLED. */
typedef int (*luprep_progress_fn)(const luprep_progress *progress, void *data);

/* ---- options ---- */

/* Options of a call. A zeroed record (or a null pointer) gives the defaults. `size` lets the
 * record grow without breaking callers: set it to sizeof(luprep_options) (or leave it 0, which
 * means the same); fields past the size a caller was compiled with take their defaults. */
typedef struct luprep_options {
    size_t size;                 /* sizeof(luprep_options), or 0 */
    int num_threads;             /* 0 (or negative) = automatic: the processors this process
                                    may run on, one for small inputs. A count of its own is
                                    capped at those processors and at the items of each
                                    parallel loop; the results are the same for any count */
    luprep_progress_fn progress; /* null = no reports, no cancellation */
    void *progress_data;         /* handed to progress unchanged */
    int index_width;             /* static pivoting's search state and the structure module's
                                    matching start: 0 = automatic, 64 = force the 64-bit path
                                    (for testing; the results are the same) */
    int ignore_zeros;            /* structure (<luprep/structure.h>): 1 = entries whose stored
                                    value is zero count as absent; 0 = every stored entry counts */
    int accept_empty_rows;       /* static pivoting (luprep_pivot, luprep_symmetric_pivot): 1 =
                                    rows without entries or with only zeros are left unmatched
                                    instead of refused (see <luprep/pivoting.h>); 0 = refused */
} luprep_options;

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_API_H */
