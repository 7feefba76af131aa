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

/* A short English description of any status code of the library (static pivoting's
 * luprep_status, the reader's luprep_mm_status, LUPREP_ERR_CANCELLED, ...), such as
 * "a row has no entries"; "unknown status" for a code the library does not use. Static
 * storage, never null. */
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
    LUPREP_PHASE_AUGMENTING_PATHS = 4, /* done = searches run, total = searches needed */
    LUPREP_PHASE_FINAL = 5,            /* factors and permutation */
    LUPREP_PHASE_WRITE = 6,            /* writing a file: done/total are entries */
    LUPREP_PHASE_MATCHING = 7,         /* maximum matching of a pattern: done = rows matched,
                                          total = min(rows, columns) */
    LUPREP_PHASE_BLOCKS = 8            /* block triangular form: done/total are rows */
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
    int num_threads;             /* 0 = automatic (the cores this process may use, one for small inputs) */
    luprep_progress_fn progress; /* null = no reports, no cancellation */
    void *progress_data;         /* handed to progress unchanged */
    int index_width;             /* static pivoting's search state: 0 = automatic, 64 = force
                                    the 64-bit path (for testing; the results are the same) */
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
