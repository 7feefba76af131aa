// luprep: static pivoting of a Matrix Market file, end to end, through the library's embedding
// API: parse the command line, claim the outputs, read the matrix, pivot, gather the facts,
// write every output or none, report. Every failure becomes one Failure and one line on stderr
// (and the JSON error object with --json), with the exit status that its kind has.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <strings.h>
#include <unistd.h>

#include "tool.h"

using namespace luprep_tool;

namespace {

// The matrix file's name without folder and without .gz and .mtx, for the picture's title.
std::string display_name(const std::string &path) {
    if (path == "-") return "standard input";
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    for (const char *suffix : {".gz", ".mtx"}) {
        const size_t length = std::strlen(suffix);
        if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0)
            name.resize(name.size() - length);
    }
    return name;
}

struct Run {
    Options options;
    std::string file;  // the matrix as messages name it
    Progress progress;
    luprep_options library{};
    CSRMatrix A{};
    bool symmetric = false;  // scale symmetrically too
    luprep_pivot_result result{};                 // static pivoting alone
    luprep_symmetric_result symmetric_result{};  // with symmetric scaling (holds its own)
    Facts facts;
    ScaledMatrix scaled;  // for --save-matrix

    // Static pivoting's outputs, from whichever call ran.
    const luprep_pivot_result &pivoted() const {
        return symmetric ? symmetric_result.pivot : result;
    }

    ~Run() {
        luprep_free_symmetric_result(&symmetric_result);
        luprep_free_pivot_result(&result);
        luprep_free_csr_matrix(&A);
    }
};

// Reports a failure (one line on stderr, and the JSON error object on standard output with
// --json) and gives the exit status.
int fail(const Run &run, Failure failure, const Facts *facts = nullptr) {
    if (interrupted() && (failure.exit_status == kExitFailure ||  // a read or write cut short
                          failure.exit_status == kExitInterrupted))
        failure = interruption();
    Progress progress = run.progress;
    clear_progress(progress);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error_line(failure).c_str());
    if (run.options.json) {
        if (facts)
            print_json(stdout, *facts, &failure);
        else
            print_json_error(stdout, failure);
    }
    std::fflush(stdout);
    return failure.exit_status;
}

// What fail() writes for a run that `signal` stopped, made ahead for the signal handler, which
// writes it itself when the signal arrives while the run waits (see StopWait).
StopTextsMaker stop_texts(const Run &run, const Facts *facts = nullptr) {
    return [&run, facts](int signal, std::string &err, std::string &out) {
        const Failure failure = stopped_by(signal);
        if (run.progress.enabled) err = "\r\033[K";  // over a progress line, if one is drawn
        err += error_line(failure) + "\n";
        if (!run.options.json) return;
        char *text = nullptr;
        size_t length = 0;
        std::FILE *f = open_memstream(&text, &length);
        if (f == nullptr) return;
        if (facts)
            print_json(f, *facts, &failure);
        else
            print_json_error(f, failure);
        if (std::fclose(f) == 0) out.assign(text, length);
        std::free(text);
    };
}

// The library's options: threads, and the progress line with Ctrl-C through its callback.
void set_up(Run &run) {
    const Options &o = run.options;
    run.file = o.matrix == "-" ? "(standard input)" : o.matrix;
    install_interrupt_handler();
    run.progress.enabled = !o.quiet && isatty(STDERR_FILENO);
    run.progress.start_s = now_seconds();
    run.progress.subject = run.file;
    run.library.size = sizeof run.library;
    run.library.num_threads = o.threads;
    run.library.progress = progress_callback;
    run.library.progress_data = &run.progress;
    run.library.accept_empty_rows = o.refuse_empty_rows ? 0 : 1;
    run.facts.path = run.file;
    run.facts.name = display_name(o.matrix);
}

bool wants_stdout(const Options &o) {
    return o.save_matrix == "-" || o.picture == "-";
}

// Whether a --picture name may hold a PNG: its extension is .png (in any case), or it has none
// (standard output, a device).
bool names_png(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 || strcasecmp(name.c_str() + dot, ".png") == 0;
}

// Claims the outputs that the options ask for, in the order the summary lists them.
bool claim_outputs(const Options &o, OutputSet &outputs, Failure &failure) {
    if (o.structure && (!o.save_matrix.empty() || !o.picture.empty() || o.require_full ||
                        o.symmetric == Symmetric::on || o.scaling.active)) {
        failure = usage_failure(
            "--structure takes none of --save-matrix, --picture, --require-full, --symmetric "
            "and --scaling");
        return false;
    }
    if (o.structure && !o.save_prefix.empty()) {
        for (const char *suffix : {".p", ".q", ".r", ".s"})
            if (!outputs.claim(o.save_prefix + suffix, "--save", failure)) return false;
    } else if (!o.save_prefix.empty()) {
        // --scaling has a matching only when it starts from static pivoting's
        const bool matching = !o.scaling.active || o.scaling.from_matching;
        const struct {
            const char *suffix;
            bool of_matching;
        } files[] = {{".perm", true}, {".iperm", true}, {".row_scale", false}, {".col_scale", false}};
        for (const auto &f : files)
            if ((matching || !f.of_matching) &&
                !outputs.claim(o.save_prefix + f.suffix, "--save", failure))
                return false;
    }
    if (!o.save_matrix.empty() && !outputs.claim(o.save_matrix, "--save-matrix", failure))
        return false;
    if (!o.picture.empty() && !outputs.claim(o.picture, "--picture", failure)) return false;
    if (!o.output.empty() && !outputs.claim(o.output, "--output", failure)) return false;
    if (o.output == "-" && wants_stdout(o)) {
        failure = usage_failure(
            "standard output can take only one of --output, --save-matrix "
            "and --picture");
        return false;
    }
    if (!o.picture.empty() && !names_png(o.picture)) {
        failure = usage_failure("--picture draws a PNG image, and '" + o.picture +
                                "' names another kind of file (give it the extension .png)");
        return false;
    }
    if (!o.picture.empty() && !picture_supported()) {
        failure = tool_failure(kExitFailure, "picture", o.picture,
                               "--picture needs cairo, and this luprep was built without it");
        return false;
    }
    return true;
}

// Reads the matrix; warns of mirrored pairs in a symmetric file (read, but not as the format
// means them).
bool read_matrix(Run &run, Failure &failure) {
    Facts &facts = run.facts;
    luprep_error error{};
    const double start = now_seconds();
    const StopWait wait(stop_texts(run));  // a pipe or a terminal may keep the read waiting
    if (interrupted()) {
        failure = interruption();
        return false;
    }
    if (luprep_mm_read(run.options.matrix.c_str(), &run.library, &run.A, &facts.info, &error) !=
        LUPREP_OK) {
        failure = library_failure(error, run.file);
        return false;
    }
    facts.read_ms = (now_seconds() - start) * 1e3;
    const int64_t pairs = facts.info.mirror_pairs_summed;
    if (pairs > 0 && !run.options.quiet) {
        clear_progress(run.progress);
        std::fprintf(stderr,
                     "luprep: %s:%lld: warning: %s off-diagonal %s stored together with %s "
                     "mirror, which a %s file stores once; summed as repeated entries\n",
                     run.file.c_str(), (long long)facts.info.first_mirror_pair_line,
                     with_commas(pairs).c_str(), pairs == 1 ? "entry is" : "entries are",
                     pairs == 1 ? "its" : "their", facts.info.symmetry);
    }
    // Symmetric scaling when asked, or by default when the banner says the file is symmetric.
    const Symmetric asked = run.options.symmetric;
    run.symmetric = asked == Symmetric::automatic ? std::strcmp(facts.info.symmetry, "general") != 0
                                                  : asked == Symmetric::on;
    return true;
}

// Static pivoting, or with symmetric scaling the symmetric form, which runs the same static
// pivoting once and keeps its outputs beside the symmetric ones.
bool pivot(Run &run, Failure &failure) {
    luprep_error error{};
    const double start = now_seconds();
    const int status =
        run.symmetric ? luprep_symmetric_pivot(&run.A, &run.library, &run.symmetric_result, &error)
                      : luprep_pivot(&run.A, &run.library, &run.result, &error);
    if (status != LUPREP_OK) {
        if (error.count < 0 && error.row >= 0) {  // how many rows share the fault
            const int64_t rows = count_refused_rows(run.A, error.status);
            if (rows > 0) error.count = rows;
        }
        failure = library_failure(error, run.file);
        return false;
    }
    if (run.symmetric) gather_symmetric_facts(run.A, run.symmetric_result, run.facts);
    run.facts.pivot_ms = (now_seconds() - start) * 1e3;
    clear_progress(run.progress);
    const int64_t nonnormal = run.pivoted().nonnormal_factors;
    if (nonnormal > 0 && !run.options.quiet)
        std::fprintf(stderr,
                     "luprep: %s: warning: %s of the scaling factors %s not normal doubles (0, "
                     "subnormal or infinite): the values span more than the double range can "
                     "scale\n",
                     run.file.c_str(), with_commas(nonnormal).c_str(),
                     nonnormal == 1 ? "is" : "are");
    return true;
}

// --require-full and a matching that is not complete: exit status 3, the summary, no files.
int refuse_incomplete(const Run &run) {
    const Facts &facts = run.facts;
    const Options &o = run.options;
    const char *why =
        facts.incomplete == Incomplete::structurally_singular
            ? "structurally singular: no complete matching exists on the pattern"
        : facts.incomplete == Incomplete::stored_zeros
            ? "every complete matching uses stored zeros"
            : "static pivoting found no complete matching that avoids the stored zeros";
    Failure f = tool_failure(kExitIncomplete, "incomplete", run.file,
                             std::string(why) + " (--require-full)");
    f.count = facts.n - facts.matched + facts.matched_zeros;
    if (!o.quiet && !o.json && o.output.empty()) print_summary(stdout, facts, o.verbose);
    return fail(run, f, &facts);
}

// Adds the summary (or JSON object) as the last output: to --output, or to standard output.
bool add_report(const Options &o, OutputSet &outputs, StreamWriter report, Failure &failure) {
    if (!o.output.empty()) {
        outputs.add(o.output, report);
    } else if (!wants_stdout(o) && (o.json || !o.quiet)) {
        if (!outputs.claim("-", "the summary", failure)) return false;
        outputs.add("-", report);
    }
    return true;
}

// --save-matrix: run.scaled written by the library's writer.
void add_matrix_writer(Run &run, OutputSet &outputs) {
    outputs.add(run.options.save_matrix, PathWriter([&run](const std::string &path, Failure &f) {
                    const CSRMatrix B = run.scaled.view();
                    luprep_error e{};
                    if (luprep_write_matrix_market(path.c_str(), &B, LUPREP_MM_FIELD_REAL,
                                                   &run.library, &e) == LUPREP_OK)
                        return true;
                    f = library_failure(e, run.options.save_matrix);
                    return false;
                }));
}

// Gives every claimed output its writer; the summary (or JSON object) goes last, to --output
// or to standard output.
bool add_writers(Run &run, OutputSet &outputs, Failure &failure) {
    const Options &o = run.options;
    const luprep_pivot_result &p = run.pivoted();
    const SymmetricOutputs &sym = run.facts.symmetric;
    const int64_t n = run.A.num_row;
    if (!o.save_prefix.empty()) {
        outputs.add(o.save_prefix + ".perm", index_file(p.perm, n, o.one_based));
        outputs.add(o.save_prefix + ".iperm", index_file(p.iperm, n, o.one_based));
        outputs.add(o.save_prefix + ".row_scale", value_file(p.row_scale, n));
        outputs.add(o.save_prefix + ".col_scale", value_file(p.col_scale, n));
        if (run.symmetric) {
            outputs.add(o.save_prefix + ".scale", value_file(sym.scale.data(), n));
            outputs.add(o.save_prefix + ".pivots", pivot_file(sym, o.one_based));
        }
    }
    if (!o.save_matrix.empty()) {
        run.scaled =
            run.symmetric ? symmetric_scaled_matrix(run.A, sym.scale) : scaled_matrix(run.A, p);
        add_matrix_writer(run, outputs);
    }
    if (!o.picture.empty())
        outputs.add(o.picture, StreamWriter([&run](std::FILE *out) {
                        return write_picture(out, run.A, run.pivoted(), run.facts);
                    }));

    for (const std::string &path : outputs.paths())  // what the summary lists as written
        if (path != o.output) run.facts.written.push_back(path);
    const StreamWriter report = [&run](std::FILE *out) {
        clear_progress(run.progress);  // the summary may share the terminal with it
        if (run.options.json)
            print_json(out, run.facts, nullptr);
        else
            print_summary(out, run.facts, run.options.verbose);
        return std::ferror(out) == 0;
    };
    return add_report(o, outputs, report, failure);
}

// --structure: the block triangular form, its summary or JSON object, and the --save files.
int run_structure(Run &run, OutputSet &outputs) {
    const Options &o = run.options;
    StructureFacts facts;
    facts.path = run.file;
    facts.info = run.facts.info;
    facts.read_ms = run.facts.read_ms;
    Failure failure;
    if (!gather_structure(run.A, run.library, facts, failure)) return fail(run, failure);
    clear_progress(run.progress);
    if (!o.save_prefix.empty())
        for (auto &file : structure_files(facts, o.save_prefix, o.one_based))
            outputs.add(file.first, file.second);
    for (const std::string &path : outputs.paths())
        if (path != o.output) facts.written.push_back(path);
    const StreamWriter report = [&run, &facts](std::FILE *out) {
        clear_progress(run.progress);
        if (run.options.json)
            print_structure_json(out, facts);
        else
            print_structure_summary(out, facts);
        return std::ferror(out) == 0;
    };
    if (!add_report(o, outputs, report, failure)) return fail(run, failure);
    if (!outputs.write_all(failure, interrupted, stop_texts(run))) return fail(run, failure);
    clear_progress(run.progress);
    return kExitSuccess;
}

// --scaling instead of static pivoting: the scalings, then their outputs and summary, all
// written or none.
int scale_and_report(Run &run, OutputSet &outputs) {
    const Options &o = run.options;
    ScalingReport report;
    report.path = run.file;
    report.choice = o.scaling;
    report.symmetric = run.symmetric;
    report.read_ms = run.facts.read_ms;
    Failure failure;
    if (run.symmetric && !o.save_prefix.empty() &&
        !outputs.claim(o.save_prefix + ".scale", "--save", failure))
        return fail(run, failure);
    if (!run_scaling(run.A, run.library, report, failure)) return fail(run, failure);
    clear_progress(run.progress);
    const luprep_scaling_result &r = report.result;
    if (report.status == LUPREP_NOT_CONVERGED && !o.quiet)
        std::fprintf(stderr, "luprep: %s: warning: %s\n", run.file.c_str(),
                     report.message.c_str());
    if (!o.save_prefix.empty()) {
        if (r.perm != nullptr) {
            outputs.add(o.save_prefix + ".perm", index_file(r.perm, r.num_row, o.one_based));
            outputs.add(o.save_prefix + ".iperm", index_file(r.iperm, r.num_row, o.one_based));
        }
        outputs.add(o.save_prefix + ".row_scale", value_file(r.row_scale, r.num_row));
        outputs.add(o.save_prefix + ".col_scale", value_file(r.col_scale, r.num_col));
        if (r.scale != nullptr)
            outputs.add(o.save_prefix + ".scale", value_file(r.scale, r.num_row));
    }
    if (!o.save_matrix.empty()) {
        run.scaled = scaling_scaled_matrix(run.A, report);
        add_matrix_writer(run, outputs);
    }
    for (const std::string &path : outputs.paths())
        if (path != o.output) report.written.push_back(path);
    const StreamWriter summary = [&run, &report](std::FILE *out) {
        if (run.options.json)
            print_scaling_json(out, report);
        else
            print_scaling_summary(out, report);
        return std::ferror(out) == 0;
    };
    if (!add_report(o, outputs, summary, failure)) return fail(run, failure);
    run.progress.subject = o.save_matrix;
    if (!outputs.write_all(failure, interrupted, stop_texts(run))) return fail(run, failure);
    clear_progress(run.progress);
    return kExitSuccess;
}

}  // namespace

int main(int argc, char *argv[]) {
    Run run;
    const CommandLine line = parse_command_line(argc, argv);
    run.options = line.options;
    switch (line.command) {
        case Command::help:
            print_help(stdout);
            return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
        case Command::version:
            print_version(stdout);
            return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
        case Command::usage_error:  // --json anywhere on the line still asks for JSON
            for (int k = 1; k < argc && std::strcmp(argv[k], "--") != 0; ++k)
                run.options.json |= std::strcmp(argv[k], "--json") == 0;
            return fail(run, usage_failure(line.problem));
        case Command::run:
            break;
    }
    set_up(run);
    OutputSet outputs(run.options.matrix);  // none may name the input or another output
    Failure failure;
    if (!claim_outputs(run.options, outputs, failure)) return fail(run, failure);
    if (!read_matrix(run, failure)) return fail(run, failure);
    if (run.options.structure) return run_structure(run, outputs);
    if (run.options.scaling.active) return scale_and_report(run, outputs);
    if (run.A.num_row != run.A.num_col) {
        Failure f = tool_failure(kExitFailure, "not_square", run.file,
                                 "the matrix is " + with_commas(run.A.num_row) + " x " +
                                     with_commas(run.A.num_col) +
                                     ": static pivoting needs a square matrix (--structure "
                                     "takes any shape)");
        return fail(run, f);
    }
    if (run.symmetric && !run.options.save_prefix.empty())
        for (const char *suffix : {".scale", ".pivots"})
            if (!outputs.claim(run.options.save_prefix + suffix, "--save", failure))
                return fail(run, failure);
    if (!pivot(run, failure)) return fail(run, failure);
    if (!gather_facts(run.A, run.pivoted(), run.facts, interrupted))
        return fail(run, interruption());
    if (run.options.require_full && run.facts.incomplete != Incomplete::no)
        return refuse_incomplete(run);
    if (!add_writers(run, outputs, failure)) return fail(run, failure);
    run.progress.subject = run.options.save_matrix;
    if (!outputs.write_all(failure, interrupted, stop_texts(run, &run.facts)))
        return fail(run, failure, &run.facts);
    clear_progress(run.progress);
    return kExitSuccess;
}
