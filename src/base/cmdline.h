/* The solver's run configuration and the parser of its command line. The solver's interface:
 * the names, the record and the messages are those its program relies on. */
#ifndef LUPREP_CMDLINE_H
#define LUPREP_CMDLINE_H

#include <luprep/api.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One run of the solver. The two strings are private heap copies owned by the record and
 * released by free_config(). Field order is part of the ABI. */
typedef struct Config {
    int use_equivalent_reordering;          /* flag; not set by the parser */
    int block_max_side;                     /* -n: maximum block side (default 40) */
    int is_output_matrix_structure_diagram; /* -d: write a structure diagram (default 0) */
    char *matrix_name;                      /* first word after the program name; owned */
    double accuracy_threshold;              /* -t: pivot threshold (default 1e-7) */
    int log_enabled;                        /* -l: 1 when logging is on (default 0) */
    char *output_file;                      /* -o: log file path, or null; owned */
    int is_mc64;                            /* flag; not set by the parser */
} Config;

/* Stores the defaults of the six parsed fields; leaves use_equivalent_reordering and is_mc64
 * alone and frees nothing. */
LUPREP_API void init_config(Config *config);

/* Fills *config from `program MATRIX [-t T] [-n N] [-d D] [-l] [-o LOG]`. Returns only when the
 * whole line was accepted; otherwise prints one message on stderr and exits with status 1.
 * Uses the process-wide getopt state: call it once, at start-up. */
LUPREP_API void parse_arguments(int argc, char *argv[], Config *config);

/* Writes the six-line "[DEBUG]:" listing of the configuration to stdout. */
LUPREP_API void print_config(const Config *config);

/* Frees matrix_name and output_file and sets them to null; a second call does nothing. */
LUPREP_API void free_config(Config *config);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_CMDLINE_H */
