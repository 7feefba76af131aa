// The command line of luprep, parsed with getopt_long in the GNU manner (options and the operand
// in any order, "--" ends the options), and the --help and --version texts.
#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tool.h"

namespace luprep_tool {
namespace {

// Long options without a short name get codes above the characters.
enum : int {
    // Starting at 256 keeps these codes clear of the short option letters and of ':' and '?',
    // which getopt_long returns for its errors. The rest count up from there (kSaveMatrix is 257,
    // kFromMatching 268), so one switch can serve both kinds of option. They don't fit a char and
    // can't be printed as a letter.
    kJson = 256,
    kSaveMatrix,
    kOneBased,
    kSymmetric,
    kUnsymmetric,
    kRequireFull,
    kRefuseEmptyRows,
    kStructure,
    kScaling,
    kTol,
    kSteps,
    kPowerOfTwo,
    kFromMatching,
};

// Every flag pointer is null, so getopt_long returns the fourth field, and an option with a short
// form yields the same code either way: -j and --threads both give 'j'. The all-null last entry
// ends the table for getopt_long and for the candidate search in parse_command_line. A new option
// needs an entry here and a case in the switch there.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"json", no_argument, nullptr, kJson},
    {"save", required_argument, nullptr, 's'},
    {"one-based", no_argument, nullptr, kOneBased},
    {"save-matrix", required_argument, nullptr, kSaveMatrix},
    {"picture", required_argument, nullptr, 'p'},
    {"threads", required_argument, nullptr, 'j'},
    {"symmetric", no_argument, nullptr, kSymmetric},
    {"unsymmetric", no_argument, nullptr, kUnsymmetric},
    {"require-full", no_argument, nullptr, kRequireFull},
    {"refuse-empty-rows", no_argument, nullptr, kRefuseEmptyRows},
    {"structure", no_argument, nullptr, kStructure},
    {"scaling", required_argument, nullptr, kScaling},
    {"tol", required_argument, nullptr, kTol},
    {"steps", required_argument, nullptr, kSteps},
    {"power-of-two", no_argument, nullptr, kPowerOfTwo},
    {"from-matching", no_argument, nullptr, kFromMatching},
    {nullptr, 0, nullptr, 0},
};
// A ':' after a letter means that it takes a value. With no '+' or '-' in front, GNU getopt moves
// operands behind the options, which the operand count after the loop relies on.
const char kShortOptions[] = ":hVqvo:s:p:j:";  // leading ':' : a missing argument is reported

// The option as the user wrote it, for messages: "-j" or "--threads".
std::string option_name(int code, int long_index) {
    // long_index is the only sign of which form was used, since both give the same code. The name
    // comes from the table, so an abbreviated --thr=5000 is reported as --threads.
    if (long_index >= 0) return std::string("--") + kLongOptions[long_index].name;
    return std::string("-") + (char)code;
}

// Accepts a whole decimal number from 0 to 4096 and leaves threads untouched on failure. strtol
// itself skips leading blanks and takes a sign, so "+8" passes; "8x" fails because end stops at
// the x, "abc" because end never moves.
bool parse_threads(const char *text, int &threads) {
    // strtol sets errno on overflow but doesn't clear it on success, so an error left by an
    // earlier call would otherwise make a good number look bad.
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 4096) return false;
    threads = (int)value;
    return true;
}

// --scaling=KIND: one-pass, max or one.
bool parse_scaling(const std::string &kind, ScalingChoice &c) {
    // Set before the kind is known, which does no harm: on a false return the caller gives up with
    // a usage error.
    c.active = true;
    // The whole word is compared, as "one" and "one-pass" are different kinds. Abbreviations such
    // as "one-p" are refused.
    if (kind == "one-pass") {
        c.method = LUPREP_SCALING_ONE_PASS;
    } else if (kind == "max" || kind == "one") {
        c.method = LUPREP_SCALING_ITERATED;
        // Only the iterated kinds set the norm; one-pass leaves it as it was.
        c.norm = kind == "max" ? LUPREP_NORM_MAX : LUPREP_NORM_ONE;
    } else {
        return false;
    }
    return true;
}

// A positive finite --tol.
bool parse_tol(const char *text, double &tol) {
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // Writing !(value > 0) instead of value <= 0 also refuses NaN, for which every comparison is
    // false. strtod reads "inf" without an error, so isfinite has to catch it; 1e400 is already
    // stopped by errno.
    if (errno != 0 || end == text || *end != '\0' || !(value > 0) || !std::isfinite(value))
        return false;
    tol = value;
    return true;
}

// --steps from 1 to 10^9.
bool parse_steps(const char *text, int &steps) {
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The upper bound fits a 32-bit int, so the cast below can't lose anything. 3000000000 is
    // refused either way: by the range check where long has 64 bits, by errno where it has 32.
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 1000000000L) return false;
    steps = (int)value;
    return true;
}

// What --scaling cannot be combined with, and what needs it.
std::string scaling_conflict(const Options &o, bool tuned) {
    const ScalingChoice &c = o.scaling;
    // tuned is passed in because a tol or a step count in the options doesn't show whether the
    // user gave it. With --tol=1e-6 alone, tuned is true and active false, so the message is
    // returned. An empty string means no conflict, and the first conflict found is the one
    // reported.
    if (!c.active) return tuned ? "--tol, --steps, --power-of-two and --from-matching need --scaling" : "";
    // An empty picture name stands for "not given". That holds because the parser refuses an empty
    // value, as in --picture=, before it is stored.
    if (!o.picture.empty()) return "--picture draws static pivoting's result, not --scaling's";
    if (o.require_full) return "--require-full is about static pivoting's matching, not --scaling";
    if (c.method == LUPREP_SCALING_ONE_PASS && c.from_matching)
        return "--from-matching needs an iterated --scaling (max or one)";
    if (c.method == LUPREP_SCALING_ITERATED && c.power_of_two)
        return "--power-of-two is for --scaling=one-pass";
    return "";
}

// The command line so far (its options, --json say, still apply) marked as unusable.
CommandLine usage_error(CommandLine line, std::string problem) {
    // line is the caller's copy, taken when the problem was found: options before the faulty one
    // are in it, later ones are not. In "--json --steps=0 -q", json is set and quiet was never
    // reached.
    line.command = Command::usage_error;
    line.problem = std::move(problem);
    return line;
}

}  // namespace

// Reads the options one by one into line.options, then checks what can only be judged once all are
// known: conflicts with --scaling, then the number of operands. The first problem ends the parse
// through usage_error. On success line.command is not written here and keeps its initial value.
// getopt's state (optarg, optind, optopt) is global, so two parses must not run at the same time.
CommandLine parse_command_line(int argc, char *argv[]) {
    CommandLine line;
    Options &o = line.options;
    bool tuned = false;  // an option that only --scaling reads
    opterr = 0;  // the messages are ours
    optind = 1;
    for (;;) {
        // Reset on each pass, because getopt_long writes it only for a long option. With a stale
        // index, a bad -j after --json would be reported as --json.
        int long_index = -1;
        const int code = getopt_long(argc, argv, kShortOptions, kLongOptions, &long_index);
        // Returned at the end of the arguments or after "--". From here on, argv[optind] up to
        // argv[argc - 1] are the operands.
        if (code == -1) break;
        const std::string value = optarg ? optarg : "";
        // getopt takes an empty argument as a valid one, so "--output=" or -o "" arrives here and
        // not at the ':' case. The cases below can count on a non-empty value wherever the option
        // requires one.
        if (optarg != nullptr && value.empty())
            return usage_error(line,
                               "option '" + option_name(code, long_index) + "' needs a value");
        switch (code) {
            // Only what follows is ignored. In "--steps=0 -h" the bad step count comes first and
            // gives a usage error. The conflict and operand checks are skipped, so no matrix is
            // needed.
            case 'h':
                line.command = Command::help;
                return line;  // whatever follows
            case 'V':
                line.command = Command::version;
                return line;
            case 'q':
                o.quiet = true;
                break;
            case 'v':
                o.verbose = true;
                break;
            case 'o':
                o.output = value;
                break;
            case kJson:
                o.json = true;
                break;
            case 's':
                o.save_prefix = value;
                break;
            case kOneBased:
                o.one_based = true;
                break;
            case kSaveMatrix:
                o.save_matrix = value;
                break;
            case 'p':
                o.picture = value;
                break;
            case 'j':
                if (!parse_threads(optarg, o.threads))
                    return usage_error(line, option_name(code, long_index) +
                                                 " needs a thread count "
                                                 "from 0 (all cores) to 4096, not '" +
                                                 value + "'");
                break;
            // This and --unsymmetric write the same field, so the last one given wins; with
            // neither, the initial value stays.
            case kSymmetric:
                o.symmetric = Symmetric::on;
                break;
            case kUnsymmetric:
                o.symmetric = Symmetric::off;
                break;
            case kRequireFull:
                o.require_full = true;
                break;
            case kRefuseEmptyRows:
                o.refuse_empty_rows = true;
                break;
            case kStructure:
                o.structure = true;
                break;
            case kScaling:
                if (!parse_scaling(value, o.scaling))
                    return usage_error(line, "--scaling needs one-pass, max or one, not '" +
                                                 value + "'");
                break;
            // Only noted here, not checked against --scaling, which may still follow: "--tol=1e-6
            // --scaling=max" is as good as the reverse order.
            case kTol:
                tuned = true;
                if (!parse_tol(optarg, o.scaling.tol))
                    return usage_error(line, "--tol needs a positive number, not '" + value + "'");
                break;
            case kSteps:
                tuned = true;
                if (!parse_steps(optarg, o.scaling.max_steps))
                    return usage_error(line, "--steps needs a count from 1 to 1000000000, not '" +
                                                 value + "'");
                break;
            case kPowerOfTwo:
                tuned = true;
                o.scaling.power_of_two = true;
                break;
            case kFromMatching:
                tuned = true;
                o.scaling.from_matching = true;
                break;
            // A value can be missing only at the end of the line, since getopt otherwise takes the
            // next word, even one like --json, as the value. So argv[optind - 1] is the last word:
            // --tol as typed, or a cluster such as -vj, where optopt gives the 'j'. A long option
            // has to be named by its word, as a code like kTol is no character.
            case ':': {  // optopt is the short option or the long option's code
                const char *word = argv[optind - 1];
                if (std::strncmp(word, "--", 2) == 0)
                    return usage_error(line, std::string("option '") + word + "' needs a value");
                return usage_error(line,
                                   std::string("option '-") + (char)optopt + "' needs a value");
            }
            default: {  // '?': unknown, or an ambiguous or misused long option
                // optopt is 0 for a long option that is unknown or ambiguous, the option's
                // code for a long option given a value it does not take (then the word was a
                // whole long option: getopt moved past it), and the letter of a short option.
                const char *word = argv[optind - 1];
                const bool long_word =
                    std::strncmp(word, "--", 2) == 0 && (optopt == 0 || std::strchr(word, '='));
                if (!long_word)
                    return usage_error(line, std::string("unknown option '-") + (char)optopt + "'");
                std::string text = word;
                const size_t equals = text.find('=');
                if (optopt != 0)
                    return usage_error(line,
                                       "option '" + text.substr(0, equals) + "' takes no value");
                // With no '=', find gives npos and substr keeps the whole word.
                const std::string name = text.substr(0, equals);
                std::string candidates;
                // Lists the long options that begin with the typed name, past its two dashes.
                // "--ver" gives "--version, --verbose". The loop's o is a table entry and hides
                // the Options reference of that name.
                for (const option *o = kLongOptions; o->name; ++o)
                    if (std::strncmp(o->name, name.c_str() + 2, name.size() - 2) == 0)
                        candidates += std::string(candidates.empty() ? "" : ", ") + "--" + o->name;
                // A comma appears only between two candidates, as no option name contains one.
                // With none, as for "--foo", the option is unknown; a single match would have been
                // accepted by getopt as an abbreviation.
                if (candidates.find(',') != std::string::npos)
                    return usage_error(line,
                                       "option '" + name + "' is ambiguous (" + candidates + ")");
                return usage_error(line, "unknown option '" + name + "'");
            }
        }
    }
    // Has to wait until the loop is done, as the options may come in any order.
    const std::string conflict = scaling_conflict(o, tuned);
    if (!conflict.empty()) return usage_error(line, conflict);
    const int operands = argc - optind;
    if (operands == 0) return usage_error(line, "no matrix file given");
    // Names the first operand too many: for "a.mtx b.mtx c.mtx" that is b.mtx.
    if (operands > 1)
        return usage_error(line, std::string("one matrix file at a time, but also '") +
                                     argv[optind + 1] + "' was given");
    o.matrix = argv[optind];
    // An empty argument still counts as an operand, so the count above doesn't catch it.
    if (o.matrix.empty()) return usage_error(line, "the matrix file name is empty");
    return line;
}

// One literal joined from many lines, written with fputs so that a '%' would need no escape. The
// defaults quoted in it (0 threads, 1e-8, 100 steps) are plain text and must be kept in step with
// the initial values in Options by hand, as must the option names with kLongOptions.
void print_help(std::FILE *out) {
    std::fputs(
        "Usage: luprep [OPTION]... MATRIX\n"
        "Static pivoting of the Matrix Market file MATRIX (.mtx or .mtx.gz; - reads standard\n"
        "input): a matching of rows to columns with the largest product of magnitudes, and row\n"
        "and column scaling factors from it, so that a sparse LU factorisation can run without\n"
        "pivoting. Prints a summary; saves the outputs, the scaled matrix and a picture on\n"
        "request. Options may stand before or after MATRIX; -- ends the options.\n"
        "\n"
        "Output:\n"
        "  -o, --output=FILE       write the summary (or the JSON object) to FILE\n"
        "      --json              print the summary as one JSON object\n"
        "  -v, --verbose           add the times of each phase and the matching counts\n"
        "  -q, --quiet             no summary (unless --json), progress line or warnings\n"
        "  -s, --save=PREFIX       write PREFIX.perm, PREFIX.iperm, PREFIX.row_scale and\n"
        "                          PREFIX.col_scale: one value per line, indices counted from 0\n"
        "                          (-1: unmatched row), factors that read back exactly;\n"
        "                          with symmetric scaling also PREFIX.scale and PREFIX.pivots\n"
        "      --one-based         count the indices of --save from 1 (0: unmatched row)\n"
        "      --save-matrix=FILE  write the permuted, scaled matrix B = P R A C as a Matrix\n"
        "                          Market file (gzip when FILE ends in .gz) that reads back bit\n"
        "                          for bit; with symmetric scaling D A D\n"
        "  -p, --picture=FILE      draw the structure of A and of B, coloured by magnitude (PNG)\n"
        "\n"
        "Computation:\n"
        "  -j, --threads=N         threads (default 0: all cores) for reading the file, the\n"
        "                          checks, costs, column minima and factors of pivoting,\n"
        "                          and writing; the augmenting-path searches, often most of\n"
        "                          the time, run on one thread; the results are the same\n"
        "                          for every N\n"
        "      --symmetric         also scale symmetrically (one factor per index) and list the\n"
        "                          1x1 and 2x2 pivots of a symmetric factorisation; the default\n"
        "                          when the file's banner says symmetric, skew-symmetric or\n"
        "                          hermitian\n"
        "      --unsymmetric       do not, whatever the banner says\n"
        "      --require-full      exit with status 3 when the matching is not complete\n"
        "      --refuse-empty-rows refuse rows without entries or with only zeros (by default\n"
        "                          they are left unmatched with factor 1)\n"
        "      --structure         instead of static pivoting, the structure of the matrix (any\n"
        "                          shape): structural rank, the coarse parts of its block\n"
        "                          triangular form and its diagonal blocks; --save=PREFIX writes\n"
        "                          PREFIX.p, PREFIX.q, PREFIX.r and PREFIX.s\n"
        "\n"
        "Scaling without a matching (instead of static pivoting):\n"
        "      --scaling=KIND      one-pass: r = 1 / max |row|, then c = 1 / max |column| of\n"
        "                          the row-scaled matrix; max or one: the iterated\n"
        "                          equilibration in the max-norm or the 1-norm, every row and\n"
        "                          column scaled by 1 / sqrt of its norm until each norm is\n"
        "                          within --tol of 1; symmetric (one factor per index) as\n"
        "                          --symmetric says; --save writes PREFIX.row_scale and\n"
        "                          PREFIX.col_scale (and PREFIX.scale, PREFIX.perm and\n"
        "                          PREFIX.iperm where they exist), --save-matrix Dr A Dc\n"
        "      --tol=TOL           the deviation to reach (default 1e-8)\n"
        "      --steps=N           the most steps of the iteration (default 100)\n"
        "      --power-of-two      one-pass: round every factor down to a power of two\n"
        "      --from-matching     start from static pivoting's factors; the columns of\n"
        "                          --save-matrix are then permuted as static pivoting's are"
        "\n"
        "  -h, --help              print this help and exit\n"
        "  -V, --version           print the version and exit\n"
        "\n"
        "Outputs are written to a temporary name in their folder and renamed into place only\n"
        "when the whole run succeeded; none may name the input or another output. FILE may be\n"
        "- (standard output) for --output, --save-matrix and --picture, or a character device.\n"
        "A progress line is drawn on standard error when it is a terminal and the run takes\n"
        "more than a second; Ctrl-C stops the run and writes nothing.\n"
        "\n"
        "Exit status: 0 success; 1 the matrix was refused or an output could not be written;\n"
        "2 the command line cannot be used; 3 an incomplete matching with --require-full;\n"
        "128 + N stopped by signal N (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP).\n"
        "\n"
        "Full documentation: man luprep\n",
        out);
}

void print_version(std::FILE *out) {
    // Only the returned text is used; the three pointer arguments are passed as null.
    std::fprintf(out, "luprep %s\n", luprep_version(nullptr, nullptr, nullptr));
}

}  // namespace luprep_tool
