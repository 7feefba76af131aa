// Pieces of the luprep command (internal): its own long options, the facts of one run, and the
// writers of the summary, the JSON object, the --save files and the structure diagram.
#ifndef LUPREP_TOOL_H
#define LUPREP_TOOL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <luprep/luprep.h>

namespace luprep_tool {

// ---- long options ----

struct LongOptions {
    bool help = false;
    bool version = false;
    bool json = false;
    const char *save_prefix = nullptr;  // --save PREFIX or --save=PREFIX
    std::vector<char *> solver_argv;    // argv without the long options, for parse_arguments
};

// Takes --help, --version, --json and --save PREFIX out of argv wherever they stand; every
// other word is kept, in order, for the solver's parser. Ends the process on an unknown long
// option or a --save without its PREFIX.
LongOptions take_long_options(int argc, char *argv[]);

// The --help text.
void print_help(std::FILE *out, const char *program);

// ---- the facts of one run ----

// What the diagonal of one matrix looks like.
struct DiagonalFacts {
    int64_t structurally_zero = 0;  // diagonal positions with no stored entry
    int64_t stored_zero = 0;        // diagonal entries stored with the value 0
    double min_ratio = 0.0;         // smallest |a_kk| / max_j |a_kj| over all rows
    double max_offdiagonal = 0.0;   // largest |a_kj|, j != k
};

struct ScaleRange {
    double min = 0.0;
    double max = 0.0;
    int64_t infinite = 0;
    int64_t zero = 0;
};

struct Facts {
    const char *path = nullptr;
    luprep_mm_info info{};
    int64_t n = 0;
    int64_t nnz = 0;
    double read_ms = 0.0;   // wall clock
    double pivot_ms = 0.0;  // processor time, as static_pivoting measures it
    luprep_pivot_stats stats{};
    int64_t matched = 0;  // rows with perm[r] >= 0: the structural rank found
    DiagonalFacts original;
    DiagonalFacts permuted;        // of P R A C, row k of which is row iperm[k] of R A C
    int64_t scaled_above_one = 0;  // entries of P R A C with |b| > 1 + 1e-12 (or NaN)
    ScaleRange row_scale;
    ScaleRange col_scale;
    double check = 0.0;              // relative difference of the consistency check
    std::vector<std::string> saved;  // files written by --save
    std::string diagram;             // PNG written by -d, empty when none
};

// The outputs of static pivoting for A (n = A.num_row).
struct Pivoting {
    int64_t *perm = nullptr;
    int64_t *iperm = nullptr;
    double *row_scale = nullptr;
    double *col_scale = nullptr;
};

// Fills the matrix, matching, diagonal, scaling and consistency facts of `facts`.
void gather_facts(const CSRMatrix &A, const Pivoting &p, Facts &facts);

// ---- output ----

void print_summary(std::FILE *out, const Facts &facts);
void print_json(std::FILE *out, const Facts &facts);
// The "[TIME INFO]:" and "[DEBUG]:" lines of the -l log: read time, the static pivoting line,
// its phases and what the matching did.
void print_log_lines(std::FILE *out, const Facts &facts);

// Writes PREFIX.perm, .iperm, .row_scale, .col_scale (one value per line, doubles with 17
// significant digits); records the names in facts.saved. Ends the process when a file cannot
// be written, removing the ones already written.
void save_outputs(const char *prefix, int64_t n, const Pivoting &p, Facts &facts);

// True when this build can write PNG pictures (libpng was found).
bool diagram_supported();
// Writes the density picture of A and of P A side by side to `path`; ends the process when it
// cannot be written.
void write_diagram(const std::string &path, const CSRMatrix &A, const Pivoting &p);

}  // namespace luprep_tool

#endif  // LUPREP_TOOL_H
