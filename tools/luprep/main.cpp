// luprep: static pivoting of a Matrix Market file, end to end, as the solver's main program
// runs it: parse_arguments, read the matrix, static pivoting, init_b and the norms to check,
// free_config. Nothing is written (no log, no --save file, no picture) unless every step before
// succeeded.
//
// Static pivoting is called in its status-returning form luprep_static_pivoting: it fills the
// statistics record that the -l log shows, and lets the tool send the timing line to the log
// instead of standard output. A failure is reported through the shared error line with the
// library's own message and exit status 1, as static_pivoting would.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <unistd.h>

#include "base/report.h"
#include "tool.h"

using namespace luprep_tool;

namespace {

double wall_ms_since(const timespec &start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start.tv_sec) * 1e3 + (double)(now.tv_nsec - start.tv_nsec) / 1e6;
}

// NAME.structure.png in the current directory for the matrix file NAME.mtx[.gz], or
// PREFIX.structure.png with --save.
std::string diagram_path(const char *matrix_name, const char *save_prefix) {
    if (save_prefix) return std::string(save_prefix) + ".structure.png";
    std::string name = matrix_name;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    for (const char *suffix : {".gz", ".mtx"}) {
        const size_t length = std::strlen(suffix);
        if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0)
            name.resize(name.size() - length);
    }
    return name + ".structure.png";
}

// print_config writes to standard output; for another log it is pointed there for the call.
void print_config_to(std::FILE *log, const Config &config) {
    if (log == stdout) {
        print_config(&config);
        return;
    }
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0 || dup2(fileno(log), STDOUT_FILENO) < 0)
        LUPREP_FATAL("cannot send the configuration listing to the log\n");
    print_config(&config);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
}

}  // namespace

int main(int argc, char *argv[]) {
    LongOptions options = take_long_options(argc, argv);
    const char *program = argc > 0 ? argv[0] : "luprep";
    if (options.help) {
        print_help(stdout, program);
        return 0;
    }
    if (options.version) {
        std::printf("luprep %s\n", LUPREP_VERSION_STRING);
        return 0;
    }

    Config config;
    std::memset(&config, 0, sizeof config);  // the two flags the parser leaves alone are 0
    parse_arguments((int)options.solver_argv.size() - 1, options.solver_argv.data(), &config);
    const bool want_diagram = config.is_output_matrix_structure_diagram != 0;
    if (want_diagram && !diagram_supported())
        LUPREP_FATAL("-d needs libpng: this luprep was built without it\n");

    // ---- read ----
    Facts facts;
    facts.path = config.matrix_name;
    CSRMatrix A;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    read_matrix_market(config.matrix_name, &A, &facts.info);
    facts.read_ms = wall_ms_since(start);

    // ---- static pivoting ----
    Pivoting p;
    char message[512];
    const std::clock_t pivot_start = std::clock();
    if (luprep_static_pivoting(&A, &p.perm, &p.iperm, &p.row_scale, &p.col_scale, &facts.stats,
                               message, sizeof message) != LUPREP_OK)
        LUPREP_FATAL("%s\n", message);
    facts.pivot_ms = (double)(std::clock() - pivot_start) / CLOCKS_PER_SEC * 1000;

    // ---- check, keep, draw ----
    gather_facts(A, p, facts);
    if (options.save_prefix) save_outputs(options.save_prefix, A.num_row, p, facts);
    if (want_diagram) {
        facts.diagram = diagram_path(config.matrix_name, options.save_prefix);
        write_diagram(facts.diagram, A, p);
    }

    // ---- report ----
    std::FILE *log = nullptr;
    if (config.log_enabled) {
        log = config.output_file ? std::fopen(config.output_file, "w")
                                 : (options.json ? stderr : stdout);
        if (log == nullptr)
            LUPREP_FATAL("cannot write the log '%s': %s\n", config.output_file,
                         std::strerror(errno));
        print_config_to(log, config);
        print_log_lines(log, facts);
        print_summary(log, facts);
    } else if (!options.json) {
        std::printf("[TIME INFO]:static pivoting elapsed time: %lf ms\n", facts.pivot_ms);
    }
    if (options.json)
        print_json(stdout, facts);
    else if (log != stdout)
        print_summary(stdout, facts);
    if (log && log != stdout && log != stderr && std::fclose(log) != 0)
        LUPREP_FATAL("cannot write the log '%s': %s\n", config.output_file, std::strerror(errno));

    std::free(p.perm);
    std::free(p.iperm);
    std::free(p.row_scale);
    std::free(p.col_scale);
    luprep_free_csr_matrix(&A);
    free_config(&config);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
