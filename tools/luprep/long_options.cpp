// The tool's own long options, taken out of the argument list before the solver's parser sees
// it; and the --help text that states this rule.
#include <cstring>

#include "base/report.h"
#include "tool.h"

namespace luprep_tool {

// Walks the words once, left to right, and sorts each into one of two places: the tool's own long
// options set fields of the result, and the rest are collected in their order as an argument
// vector shaped like main's, program name first and a null last. A word that starts with -- and
// matches nothing is fatal at once. The help text further down spells out the same rule to the
// user, so the two have to change together.
LongOptions take_long_options(int argc, char *argv[]) {
    LongOptions options;
    if (argc > 0) options.solver_argv.push_back(argv[0]);
    for (int k = 1; k < argc; ++k) {
        char *word = argv[k];
        // A bare "--" does not end the scan: in "-- --json" the first word goes to the solver and
        // --json is still taken here. The value of a solver option gets no special treatment
        // either, so "-o --log" stops at --log as an unknown option.
        if (std::strncmp(word, "--", 2) != 0 || word[2] == '\0') {  // not ours; "--" too
            options.solver_argv.push_back(word);
            continue;
        }
        // Whole words are compared, so abbreviations such as --js are refused rather than
        // completed.
        if (std::strcmp(word, "--help") == 0) {
            options.help = true;
        } else if (std::strcmp(word, "--version") == 0) {
            options.version = true;
        } else if (std::strcmp(word, "--json") == 0) {
            options.json = true;
        } else if (std::strcmp(word, "--save") == 0) {
            if (k + 1 >= argc) LUPREP_FATAL("--save needs a PREFIX\n");
            // The next word is the prefix whatever it looks like: "--save --json" saves under
            // "--json" and leaves json unset. Advancing k keeps the loop from seeing that word
            // again.
            options.save_prefix = argv[++k];
        } else if (std::strncmp(word, "--save=", 7) == 0) {
            if (word[7] == '\0') LUPREP_FATAL("--save needs a PREFIX\n");
            // 7 is the length of "--save=", so "--save=out/a" gives "out/a".
            options.save_prefix = word + 7;
        } else {
            LUPREP_FATAL(
                "unknown option '%s' (the tool's own options are --help, --version, "
                "--json and --save PREFIX)\n",
                word);
        }
    }
    // The null counts in solver_argv.size(), so the number of real words is one less.
    options.solver_argv.push_back(nullptr);  // argv[argc] is null, as for main
    return options;
}

// The text is a printf format whose one conversion takes program; a literal percent sign added to
// it must be doubled.
void print_help(std::FILE *out, const char *program) {
    std::fprintf(
        out,
        "usage: %s MATRIX [-t T] [-n N] [-d D] [-l] [-o LOG] [--json] [--save PREFIX]\n"
        "\n"
        "Reads the Matrix Market file MATRIX (.mtx, or .mtx.gz through zlib), runs static\n"
        "pivoting on it (a maximum-product matching with row and column scaling) and prints a\n"
        "summary: size, explicit zeros, repeats summed, rows matched, times, the diagonal of the\n"
        "original and of the permuted, scaled matrix, the range of the scaling factors and a\n"
        "consistency check.\n"
        "\n"
        "The solver's options (parsed by parse_arguments, exactly as the solver parses them):\n"
        "  -t T        pivot threshold (default 1e-7; kept in the configuration)\n"
        "  -n N        maximum block side (default 40; kept in the configuration)\n"
        "  -d D        D != 0: write a PNG picture of the structure before and after\n"
        "              permutation, side by side (PREFIX.structure.png with --save, else\n"
        "              NAME.structure.png in the current directory)\n"
        "  -l          write the configuration listing, the timing lines and the summary to\n"
        "              the log (the file of -o, else standard output; standard error with\n"
        "              --json)\n"
        "  -o LOG      the log file of -l\n"
        "The first word after the program name is always the matrix name.\n"
        "\n"
        "The tool's own long options:\n"
        "  --json          print the summary as one JSON object on standard output\n"
        "  --save PREFIX   write PREFIX.perm, PREFIX.iperm, PREFIX.row_scale, PREFIX.col_scale\n"
        "                  (one value per line; doubles with 17 significant digits)\n"
        "  --help          print this text\n"
        "  --version       print the version\n"
        "These four are taken out of the argument list wherever they stand (PREFIX with\n"
        "--save) before the rest is handed to the solver's parser, so a matrix or log file\n"
        "cannot be named like one of them; any other word starting with -- is refused.\n"
        "\n"
        "Exit status: 0 on success, 1 on any failure (one message on standard error).\n",
        program);
}

}  // namespace luprep_tool
