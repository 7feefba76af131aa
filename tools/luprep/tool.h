// Pieces of the luprep command (internal to the tool): its options, the failure record that
// every error message is built from, the facts of one run, the outputs written all together or
// not at all, the progress line, and the writers of the summary, the JSON object, the --save
// files, the scaled matrix and the picture. Only the installed API (<luprep/...>) is used.
#ifndef LUPREP_TOOL_H
#define LUPREP_TOOL_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <luprep/luprep.h>

namespace luprep_tool {

// ---- exit statuses ----

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;        // the matrix was refused, or an output could not be written
constexpr int kExitUsage = 2;          // the command line cannot be used
constexpr int kExitIncomplete = 3;     // --require-full and the matching is not complete
constexpr int kExitBySignal = 128;  // + the signal that stopped the run, as shells report it
constexpr int kExitInterrupted = kExitBySignal + 2;  // Ctrl-C (SIGINT)

// ---- options (options.cpp) ----

enum class Symmetric { automatic, on, off };

// --scaling and its options: the scalings of <luprep/scaling.h> instead of static pivoting.
struct ScalingChoice {
    bool active = false;
    int method = LUPREP_SCALING_ITERATED;
    int norm = LUPREP_NORM_MAX;
    double tol = 0;     // --tol; 0 = the library's default
    int max_steps = 0;  // --steps; 0 = the library's default
    bool power_of_two = false;
    bool from_matching = false;
};

struct Options {
    std::string matrix;       // the one operand; "-" reads standard input
    std::string output;       // -o: the summary or JSON object; empty = standard output
    std::string save_prefix;  // --save PREFIX
    std::string save_matrix;  // --save-matrix FILE
    std::string picture;      // --picture FILE.png
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    bool require_full = false;
    bool refuse_empty_rows = false;  // --refuse-empty-rows: rows without nonzeros are errors
    bool structure = false;          // --structure: the block triangular form only
    bool one_based = false;
    int threads = 0;  // 0 = the cores this process may use
    Symmetric symmetric = Symmetric::automatic;
    ScalingChoice scaling;
};

enum class Command { run, help, version, usage_error };

struct CommandLine {
    Command command = Command::run;
    Options options;
    std::string problem;  // for usage_error: what is wrong, e.g. "unknown option '--frob'"
};

// Parses argv in the GNU manner: options and the operand in any order, "--" ends the options,
// long options with "=VALUE" or a separate VALUE, unambiguous prefixes of long options.
CommandLine parse_command_line(int argc, char *argv[]);
void print_help(std::FILE *out);
void print_version(std::FILE *out);

// ---- failures (failure.cpp) ----

// What went wrong, in the terms a person reads: rows, columns and lines counted from 1.
struct Failure {
    int exit_status = kExitFailure;
    std::string code;   // stable token for --json, e.g. "empty_row", "overwrite", "usage"
    std::string file;   // file concerned, empty if none
    int64_t line = -1;  // 1-based line of that file, -1 if none
    int64_t row = -1;   // 1-based row of the matrix, -1 if none
    int64_t column = -1;
    int64_t count = -1;  // rows or entries that share the fault, -1 if not counted
    int status = 0;      // the library's status code, 0 for the tool's own failures
    std::string what;    // plain English, no location
};

Failure usage_failure(const std::string &problem);
Failure tool_failure(int exit_status, const char *code, const std::string &file,
                     const std::string &what);
// From the reader's or static pivoting's structured error; file is the matrix read.
Failure library_failure(const luprep_error &error, const std::string &file);
// "luprep: FILE:LINE: what" (the parts that exist), without the newline.
std::string error_line(const Failure &failure);
// 2605 -> "2,605".
std::string with_commas(int64_t value);

// ---- the facts of one run (facts.cpp) ----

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

// Why the matching cannot be used as it is.
enum class Incomplete {
    no,                     // every row matched to a nonzero
    structurally_singular,  // the pattern has no complete matching (structural rank < n)
    stored_zeros,           // the pattern has one, but every one of them uses stored zeros
    not_found               // one avoids the stored zeros, but static pivoting did not find it
};

// The symmetric scaling's results: one factor per index and the pivots of a symmetric
// factorisation, laid out as luprep_symmetric_pivot gives them (the 2 x 2 pivots as pairs
// first, then the 1 x 1 pivots).
struct SymmetricOutputs {
    bool used = false;
    std::vector<double> scale;    // n factors d
    std::vector<int64_t> pivots;  // n indices
    int64_t num_1x1 = 0;
    int64_t num_2x2 = 0;
    int64_t num_1x1_zero_diagonal = 0;  // 1 x 1 pivots whose diagonal entry is zero or absent
    ScaleRange range;         // of scale
    double max_scaled = 0.0;  // largest |d_i a_ij d_j|
};

struct Facts {
    std::string path;
    std::string name;  // file name without folder and .mtx/.gz, for the picture's title
    luprep_mm_info info{};
    int64_t n = 0;
    int64_t nnz = 0;
    double read_ms = 0.0;   // wall clock
    double pivot_ms = 0.0;  // wall clock
    luprep_pivot_stats stats{};
    int64_t matched = 0;          // rows matched by static pivoting
    int64_t matched_zeros = 0;    // matched entries that are stored zeros
    int64_t structural_rank = 0;  // of the pattern, stored zeros included
    int64_t nonzero_rank = 0;     // of the pattern without the stored zeros
    int64_t empty_rows = 0;       // rows without entries, left unmatched (accepted)
    int64_t zero_rows = 0;        // rows with only zeros, left unmatched (accepted)
    Incomplete incomplete = Incomplete::no;
    DiagonalFacts original;
    DiagonalFacts permuted;        // of B = P R A C, row k of which is row iperm[k] of R A C
    int64_t scaled_above_one = 0;  // entries of B with |b| > 1 + 1e-12 (or NaN)
    ScaleRange row_scale;
    ScaleRange col_scale;
    double check = 0.0;  // relative difference of the consistency check
    SymmetricOutputs symmetric;
    std::vector<std::string> written;  // the outputs the run writes, in order
};

// Fills the matrix, matching, diagonal, scaling and consistency facts of `facts`. Returns
// false when interrupted (the structural rank search polls `interrupted`).
bool gather_facts(const CSRMatrix &A, const luprep_pivot_result &p, Facts &facts,
                  const std::function<bool()> &interrupted);

// Rows of A that static pivoting refuses for the reason `status` (LUPREP_ERR_EMPTY_ROW: rows
// without entries; LUPREP_ERR_ZERO_ROW: rows whose entries are all zero); 0 for other codes.
int64_t count_refused_rows(const CSRMatrix &A, int status);

// The library's structural rank of A (every stored entry, or with `nonzero` only the entries
// that are not zero). Returns -1 when interrupted.
int64_t structural_rank(const CSRMatrix &A, bool nonzero,
                        const std::function<bool()> &interrupted);

// ---- --structure (structure.cpp) ----

// The block triangular form of the matrix read and what the summary says of it.
struct StructureFacts {
    std::string path;
    luprep_mm_info info{};
    int64_t rows = 0, columns = 0, nnz = 0;
    double read_ms = 0.0, form_ms = 0.0;  // wall clock
    luprep_block_triangular form{};        // owned: released by the destructor
    int64_t nonzero_rank = 0;              // without the stored zeros
    std::vector<std::string> written;
    StructureFacts() = default;
    StructureFacts(const StructureFacts &) = delete;
    StructureFacts &operator=(const StructureFacts &) = delete;
    ~StructureFacts() { luprep_free_block_triangular(&form); }
};

// Computes the form of A (and the rank without stored zeros) into facts; false with *failure
// filled when the library fails (interrupted: the Ctrl-C failure).
bool gather_structure(const CSRMatrix &A, const luprep_options &options, StructureFacts &facts,
                      Failure &failure);
// ---- output (report.cpp) ----

constexpr int kJsonSchema = 1;  // the layout of the JSON object; grows with incompatible changes

void print_summary(std::FILE *out, const Facts &facts, bool verbose);
void print_json(std::FILE *out, const Facts &facts, const Failure *failure);
void print_structure_summary(std::FILE *out, const StructureFacts &facts);
void print_structure_json(std::FILE *out, const StructureFacts &facts);
// {"version": ..., "schema": ..., "error": {...}} for a run that failed before it had facts.
void print_json_error(std::FILE *out, const Failure &failure);

// ---- outputs written all together or not at all (outputs.cpp) ----

// Writes the content of one output to an open stream; false on failure (errno set).
using StreamWriter = std::function<bool(std::FILE *)>;
// Writes the content of one output to a path itself (the library's matrix writer); false on
// failure with *failure filled.
using PathWriter = std::function<bool(const std::string &path, Failure &failure)>;
// Fills, for a stopping signal, what a run that it stopped writes: its error line (for stderr)
// and what goes to standard output (see StopWait).
using StopTextsMaker = std::function<void(int signal, std::string &err, std::string &out)>;

class OutputSet {
   public:
    // The input's identity (device and inode) is taken now, so that no output can name it.
    explicit OutputSet(const std::string &input);
    ~OutputSet();

    // Claims path for an output ("-" = standard output). Fails with "overwrite" when it is the
    // input or an output already claimed (same device and inode, also through links; for files
    // that do not exist yet, the same name in the same folder).
    bool claim(const std::string &path, const char *what, Failure &failure);
    void add(const std::string &path, StreamWriter writer);
    void add(const std::string &path, PathWriter writer);
    // Writes every added output: regular files to a temporary name in their folder, then
    // devices and standard output, then renames the temporary files into place. On failure (or
    // when interrupted) removes every temporary file and leaves the targets as they were.
    // Devices, pipes and standard output are written inside a StopWait given `stop_texts`.
    bool write_all(Failure &failure, const std::function<bool()> &interrupted,
                   const StopTextsMaker &stop_texts);
    // Removes the temporary files still present (also called from the signal handler's list).
    void discard();
    // The paths claimed, in the order of their claims ("-" excluded).
    std::vector<std::string> paths() const;

   private:
    struct Output;
    bool write_one(Output &out, Failure &failure);
    std::vector<Output> outputs_;
    bool input_known_ = false;
    uint64_t input_dev_ = 0, input_ino_ = 0;
};

// ---- the progress line and Ctrl-C (progress.cpp) ----

// Installs the handler of SIGINT (Ctrl-C), SIGTERM and SIGHUP: the first of them asks the run to
// stop, a second one removes the temporary files and ends the process at once.
void install_interrupt_handler();
bool interrupted();
// The failure of a run that a signal stopped: exit status 128 + the signal, "interrupted".
Failure interruption();
Failure stopped_by(int signal);  // the same for a given signal
// A stretch of the run that waits in calls that may never return (opening a pipe nobody
// opens at its other end, reading from one that never delivers): while it lasts, the first
// stopping signal removes the temporary files, writes what `texts` gave for that signal (its
// error line for stderr, and what goes to standard output) and ends the process with 128 + the
// signal. Whoever starts one looks at interrupted() after it is in place, so that no signal is
// missed between that look and the wait.
class StopWait {
   public:
    explicit StopWait(const StopTextsMaker &texts);
    ~StopWait();
    StopWait(const StopWait &) = delete;
    StopWait &operator=(const StopWait &) = delete;
};
// Registers a temporary file for the handler's second Ctrl-C (fixed-size table; null = clear).
void register_temporary(int slot, const char *path);
constexpr int kTemporarySlots = 16;

// The library's progress callback: draws one self-overwriting line on stderr (when `enabled`,
// once the run has taken about a second) and returns nonzero after Ctrl-C.
struct Progress {
    bool enabled = false;
    std::string subject;  // file being read or written
    double start_s = 0.0;
    bool drawn = false;
};
int progress_callback(const luprep_progress *progress, void *data);
void clear_progress(Progress &progress);
// The line's words for one report ("static pivoting: augmenting paths, 1,204 searches run"),
// without the elapsed time that follows them; `subject` names the file read or written.
std::string progress_text(const luprep_progress &progress, const std::string &subject);
double now_seconds();

// ---- --save and --save-matrix (save.cpp) ----

// The text of one --save file: one value per line, indices 0-based (1-based with one_based, an
// unmatched row then 0 instead of -1), doubles in the shortest form that reads back exactly.
StreamWriter index_file(const int64_t *values, int64_t n, bool one_based);
StreamWriter value_file(const double *values, int64_t n);
StreamWriter pivot_file(const SymmetricOutputs &s, bool one_based);
// B = P R A C, or D A D with symmetric scaling, as a new record (arrays owned by the vectors).
struct ScaledMatrix {
    std::vector<int64_t> row_pointers, col_indices;
    std::vector<double> values;
    CSRMatrix view() const;
};
ScaledMatrix scaled_matrix(const CSRMatrix &A, const luprep_pivot_result &p);
ScaledMatrix symmetric_scaled_matrix(const CSRMatrix &A, const std::vector<double> &scale);
// Dr A Dc, rows and entries in A's order.
ScaledMatrix row_column_scaled_matrix(const CSRMatrix &A, const double *row_scale,
                                      const double *col_scale);

// The --save files of --structure: PREFIX.p, .q, .r, .s (indices from 0, or 1 with one_based).
std::vector<std::pair<std::string, StreamWriter>> structure_files(const StructureFacts &facts,
                                                                    const std::string &prefix,
                                                                    bool one_based);

// Fills facts.symmetric from a symmetric result.
void gather_symmetric_facts(const CSRMatrix &A, const luprep_symmetric_result &s, Facts &facts);

// ---- --scaling (scaling.cpp, report.cpp) ----

// One run of the scalings: what was asked, the result (owned, freed by the destructor) and the
// facts of the summary.
struct ScalingReport {
    std::string path;
    int64_t n = 0, nnz = 0;
    ScalingChoice choice;
    bool symmetric = false;
    luprep_scaling_result result{};
    int status = LUPREP_OK;  // LUPREP_OK or LUPREP_NOT_CONVERGED
    std::string message;     // the library's words when the tolerance was not reached
    double read_ms = 0, scaling_ms = 0;
    ScaleRange row_scale, col_scale;
    double max_scaled = 0;  // largest |r_i a_ij c_j|
    std::vector<std::string> written;
    ScalingReport() = default;
    ScalingReport(const ScalingReport &) = delete;
    ScalingReport &operator=(const ScalingReport &) = delete;
    ~ScalingReport() { luprep_free_scaling_result(&result); }
};

// Runs luprep_equilibrate on A as the choice asks; false with *failure on an error.
bool run_scaling(const CSRMatrix &A, const luprep_options &library, ScalingReport &report,
                 Failure &failure);
// Dr A Dc (the columns moved as --save-matrix moves them when the scaling started from the
// matching; D A D for the symmetric form).
ScaledMatrix scaling_scaled_matrix(const CSRMatrix &A, const ScalingReport &report);
void print_scaling_summary(std::FILE *out, const ScalingReport &report);
void print_scaling_json(std::FILE *out, const ScalingReport &report);

// ---- the picture (picture.cpp) ----

// Draws A (each entry's magnitude relative to its row's largest) and B = P R A C (|b_ij|) side
// by side, coloured on a log scale, with a title, the panels' names and a legend; PNG.
bool picture_supported();  // false when this luprep was built without cairo
bool write_picture(std::FILE *out, const CSRMatrix &A, const luprep_pivot_result &p,
                   const Facts &facts);

}  // namespace luprep_tool

#endif  // LUPREP_TOOL_H
