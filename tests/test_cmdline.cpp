// The solver's command line. Every parse runs in a fresh child process: getopt's scan state is
// process-wide and never reset, and a rejected line ends the process. Each case checks the exit
// status and the exact bytes on stdout and stderr; accepted lines also the parsed record and the
// print_config listing.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <luprep/cmdline.h>

#include "child_process.h"

namespace {

using luprep_test::ChildOutcome;
using luprep_test::run_in_child;
using luprep_test::split_error_line;

constexpr int kUntouched = 7;     // preset in the two flags that parsing must leave alone
constexpr int kGarbage = -12345;  // preset in the parsed fields, which init_config must reset
constexpr char kReportingFile[] = "src/base/cmdline.cpp";

// The record as a child saw it after parse_arguments, passed back through shared memory.
struct Parsed {
    int use_equivalent_reordering;
    int block_max_side;
    int is_output_matrix_structure_diagram;
    int log_enabled;
    int is_mc64;
    double accuracy_threshold;
    bool has_matrix_name;
    bool has_output_file;
    char matrix_name[64];
    char output_file[64];
    bool argv_unchanged;  // getopt left the words in their order
};

Parsed *shared_parsed() {
    static void *page =
        mmap(nullptr, sizeof(Parsed), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) std::abort();
    return static_cast<Parsed *>(page);
}

void copy_text(char (&to)[64], const char *from) {
    std::strncpy(to, from, sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

// Fills every field of config with a value that no parse produces: kUntouched in the two flags
// that parsing leaves alone, kGarbage in the others, strings in both string fields.
void preset(Config &config, char *strings) {
    config.use_equivalent_reordering = kUntouched;
    config.is_mc64 = kUntouched;
    config.block_max_side = kGarbage;
    config.is_output_matrix_structure_diagram = kGarbage;
    config.log_enabled = kGarbage;
    config.accuracy_threshold = kGarbage;
    config.matrix_name = strings;
    config.output_file = strings;
}

// Runs parse_arguments on words (program name first) in a child; an accepted line is then shown
// with print_config and released with free_config, and the record is copied to shared_parsed().
ChildOutcome parse_in_child(const std::vector<std::string> &words) {
    Parsed *parsed = shared_parsed();
    std::memset(parsed, 0, sizeof *parsed);
    return run_in_child([&] {
        std::vector<std::string> storage = words;
        std::vector<char *> argv;
        for (std::string &word : storage) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        const std::vector<char *> original = argv;
        // Static, so that strings it holds stay reachable when the process ends inside the call.
        static Config config;
        preset(config, nullptr);

        parse_arguments(static_cast<int>(storage.size()), argv.data(), &config);

        parsed->use_equivalent_reordering = config.use_equivalent_reordering;
        parsed->block_max_side = config.block_max_side;
        parsed->is_output_matrix_structure_diagram = config.is_output_matrix_structure_diagram;
        parsed->log_enabled = config.log_enabled;
        parsed->is_mc64 = config.is_mc64;
        parsed->accuracy_threshold = config.accuracy_threshold;
        parsed->has_matrix_name = config.matrix_name != nullptr;
        parsed->has_output_file = config.output_file != nullptr;
        if (config.matrix_name) copy_text(parsed->matrix_name, config.matrix_name);
        if (config.output_file) copy_text(parsed->output_file, config.output_file);
        parsed->argv_unchanged = argv == original;
        print_config(&config);
        free_config(&config);
    });
}

// ---- Accepted command lines ----

struct AcceptedCase {
    const char *label;
    std::vector<std::string> words;
    const char *matrix_name;
    double threshold;
    const char *threshold_text;  // as print_config shows it (%lg)
    int block_max_side;
    int diagram;
    int log_enabled;
    const char *output_file;  // null: no -o
};

// The six lines of print_config for an expected record.
std::string expected_listing(const AcceptedCase &c) {
    std::string listing = std::string("[DEBUG]:矩阵名: ") + c.matrix_name + "\n";
    listing += "[DEBUG]:参数配置:\n";
    listing += std::string("[DEBUG]:  -t: ") + c.threshold_text + "\n";
    listing += "[DEBUG]:  -n: " + std::to_string(c.block_max_side) + "\n";
    listing += std::string("[DEBUG]:  -l: ") + (c.log_enabled ? "启用" : "关闭") + "\n";
    listing += std::string("[DEBUG]:  -o: ") + (c.output_file ? c.output_file : "无") + "\n";
    return listing;
}

const double kNaN = std::nan("");

// clang-format off
const AcceptedCase kAccepted[] = {
    {"name_alone", {"solver", "m.mtx"}, "m.mtx", 1e-7, "1e-07", 40, 0, 0, nullptr},
    {"first_word_is_the_name", {"solver", "-l"}, "-l", 1e-7, "1e-07", 40, 0, 0, nullptr},
    {"all_four_options",
     {"solver", "m.mtx", "-t", "0.001", "-n", "64", "-l", "-o", "run.log"},
     "m.mtx", 0.001, "0.001", 64, 0, 1, "run.log"},
    {"grouped_l_and_t", {"solver", "m.mtx", "-lt0.001"}, "m.mtx", 0.001, "0.001", 40, 0, 1,
     nullptr},
    {"grouped_argument_in_next_word", {"solver", "m.mtx", "-lt", "0.5"}, "m.mtx", 0.5, "0.5", 40,
     0, 1, nullptr},
    {"argument_glued_to_option", {"solver", "m.mtx", "-n12", "-orun.log"}, "m.mtx", 1e-7,
     "1e-07", 12, 0, 0, "run.log"},
    {"int_max", {"solver", "m.mtx", "-n", "2147483647"}, "m.mtx", 1e-7, "1e-07", 2147483647, 0, 0,
     nullptr},
    {"int_min", {"solver", "m.mtx", "-n", "-2147483648"}, "m.mtx", 1e-7, "1e-07", INT32_MIN, 0, 0,
     nullptr},
    {"negative_and_zero_values", {"solver", "m.mtx", "-n", "-3", "-t", "-0.5", "-d", "0"}, "m.mtx",
     -0.5, "-0.5", -3, 0, 0, nullptr},
    {"leading_blank_and_plus_sign", {"solver", "m.mtx", "-n", " +12"}, "m.mtx", 1e-7, "1e-07", 12,
     0, 0, nullptr},
    {"empty_int_is_zero", {"solver", "m.mtx", "-n", ""}, "m.mtx", 1e-7, "1e-07", 0, 0, 0, nullptr},
    {"empty_double_is_zero", {"solver", "m.mtx", "-t", ""}, "m.mtx", 0.0, "0", 40, 0, 0, nullptr},
    {"nan_threshold", {"solver", "m.mtx", "-t", "nan"}, "m.mtx", kNaN, "nan", 40, 0, 0, nullptr},
    {"tiny_normal_threshold", {"solver", "m.mtx", "-t", "2.5e-308"}, "m.mtx", 2.5e-308, "2.5e-308",
     40, 0, 0, nullptr},
    {"diagram_option", {"solver", "m.mtx", "-d", "3"}, "m.mtx", 1e-7, "1e-07", 40, 3, 0, nullptr},
    {"later_value_wins", {"solver", "m.mtx", "-n", "5", "-n", "7", "-t", "1", "-t", "2"}, "m.mtx",
     2.0, "2", 7, 0, 0, nullptr},
    {"output_given_twice", {"solver", "m.mtx", "-o", "a.log", "-o", "b.log"}, "m.mtx", 1e-7,
     "1e-07", 40, 0, 0, "b.log"},
    {"non_option_ends_scan", {"solver", "m.mtx", "extra", "-l"}, "m.mtx", 1e-7, "1e-07", 40, 0, 0,
     nullptr},
    {"scan_ends_after_options", {"solver", "m.mtx", "-n", "8", "extra", "-x", "-l"}, "m.mtx",
     1e-7, "1e-07", 8, 0, 0, nullptr},
    {"double_dash_ends_scan", {"solver", "m.mtx", "-l", "--", "-x", "-n", "abc"}, "m.mtx", 1e-7,
     "1e-07", 40, 0, 1, nullptr},
    {"option_like_argument", {"solver", "m.mtx", "-o", "-l"}, "m.mtx", 1e-7, "1e-07", 40, 0, 0,
     "-l"},
};
// clang-format on

void PrintTo(const AcceptedCase &c, std::ostream *os) {
    *os << c.label;
}

class AcceptedLine : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedLine, ParsesListsAndExitsCleanly) {
    const AcceptedCase &c = GetParam();
    const ChildOutcome outcome = parse_in_child(c.words);
    const Parsed &p = *shared_parsed();
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, expected_listing(c));

    ASSERT_TRUE(p.has_matrix_name);
    EXPECT_STREQ(p.matrix_name, c.matrix_name);
    if (std::isnan(c.threshold)) {
        EXPECT_TRUE(std::isnan(p.accuracy_threshold)) << p.accuracy_threshold;
    } else {
        EXPECT_EQ(p.accuracy_threshold, c.threshold);
    }
    EXPECT_EQ(p.block_max_side, c.block_max_side);
    EXPECT_EQ(p.is_output_matrix_structure_diagram, c.diagram);
    EXPECT_EQ(p.log_enabled, c.log_enabled);
    EXPECT_EQ(p.has_output_file, c.output_file != nullptr);
    if (c.output_file) {
        EXPECT_STREQ(p.output_file, c.output_file);
    }
    EXPECT_EQ(p.use_equivalent_reordering, kUntouched);
    EXPECT_EQ(p.is_mc64, kUntouched);
    EXPECT_TRUE(p.argv_unchanged);
}

INSTANTIATE_TEST_SUITE_P(Cmdline, AcceptedLine, testing::ValuesIn(kAccepted),
                         [](const testing::TestParamInfo<AcceptedCase> &info) {
                             return std::string(info.param.label);
                         });

// The defaults and their listing, written out in full once.
TEST(Cmdline, DefaultListingInFull) {
    const ChildOutcome outcome = parse_in_child({"solver", "bcsstk01.mtx"});
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out,
              "[DEBUG]:矩阵名: bcsstk01.mtx\n"
              "[DEBUG]:参数配置:\n"
              "[DEBUG]:  -t: 1e-07\n"
              "[DEBUG]:  -n: 40\n"
              "[DEBUG]:  -l: 关闭\n"
              "[DEBUG]:  -o: 无\n");
}

// ---- Rejected command lines ----

struct RejectedCase {
    const char *label;
    std::vector<std::string> words;
    std::string message;  // after "[ERROR] file:line --- "
    char getopt_option;   // option letter of getopt's own report before the message, or 0
};

const std::string kUsage =
    "用法: solver <矩阵名> [-l] [-o 日志文件] [-t 主元阈值] [-n 最大块边长]\n\n";
const std::string kIntRange = "的参数超出范围 (最小 -2147483648, 最大 2147483647)\n\n";

std::string illegal(char opt, const std::string &arg) {
    return std::string("错误: -") + opt + " 的参数 '" + arg + "' 包含非法字符\n\n";
}
std::string float_range(char opt, const std::string &arg) {
    return std::string("错误: -") + opt + " 的参数 '" + arg + "' 超出浮点数范围\n\n";
}

// clang-format off
const RejectedCase kRejected[] = {
    {"program_name_only", {"solver"}, "错误: 必须指定矩阵名\n" + kUsage, 0},
    {"n_above_int_max", {"solver", "m", "-n", "2147483648"}, "错误: -n " + kIntRange, 0},
    {"n_below_int_min", {"solver", "m", "-n", "-2147483649"}, "错误: -n " + kIntRange, 0},
    {"n_beyond_64_bits", {"solver", "m", "-n", "99999999999999999999"}, "错误: -n " + kIntRange, 0},
    {"n_below_64_bits", {"solver", "m", "-n", "-99999999999999999999"}, "错误: -n " + kIntRange,
     0},
    {"d_out_of_range", {"solver", "m", "-d", "4294967296"}, "错误: -d " + kIntRange, 0},
    {"n_trailing_letters", {"solver", "m", "-n", "12abc"}, illegal('n', "12abc"), 0},
    {"n_letters_only", {"solver", "m", "-n", "abc"}, illegal('n', "abc"), 0},
    {"n_trailing_blank", {"solver", "m", "-n", "12 "}, illegal('n', "12 "), 0},
    {"n_blanks_only", {"solver", "m", "-n", "   "}, illegal('n', "   "), 0},
    {"n_is_decimal_only", {"solver", "m", "-n", "0x10"}, illegal('n', "0x10"), 0},
    {"n_fraction", {"solver", "m", "-n", "1.5"}, illegal('n', "1.5"), 0},
    {"n_takes_next_word_as_argument", {"solver", "m", "-n", "-l"}, illegal('n', "-l"), 0},
    {"overflow_text_checked_first", {"solver", "m", "-n", "99999999999999999999x"},
     illegal('n', "99999999999999999999x"), 0},
    {"d_letter", {"solver", "m", "-d", "x"}, illegal('d', "x"), 0},
    {"t_trailing_letters", {"solver", "m", "-t", "0.5x"}, illegal('t', "0.5x"), 0},
    {"t_trailing_blank", {"solver", "m", "-t", "0.5 "}, illegal('t', "0.5 "), 0},
    {"t_overflow", {"solver", "m", "-t", "1e400"}, float_range('t', "1e400"), 0},
    {"t_infinity", {"solver", "m", "-t", "inf"}, float_range('t', "inf"), 0},
    {"t_minus_infinity", {"solver", "m", "-t", "-inf"}, float_range('t', "-inf"), 0},
    {"t_underflow", {"solver", "m", "-t", "1e-400"}, float_range('t', "1e-400"), 0},
    {"error_after_accepted_options", {"solver", "m", "-l", "-o", "x.log", "-n", "abc"},
     illegal('n', "abc"), 0},
    {"unknown_option", {"solver", "m", "-x"}, kUsage, 'x'},
    {"unknown_option_in_group", {"solver", "m", "-lx"}, kUsage, 'x'},
    {"t_without_argument", {"solver", "m", "-t"}, kUsage, 't'},
    {"o_without_argument", {"solver", "m", "-l", "-o"}, kUsage, 'o'},
};
// clang-format on

void PrintTo(const RejectedCase &c, std::ostream *os) {
    *os << c.label;
}

class RejectedLine : public testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedLine, PrintsOneMessageAndExitsWithOne) {
    const RejectedCase &c = GetParam();
    const ChildOutcome outcome = parse_in_child(c.words);
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");

    std::string err = outcome.err;
    if (c.getopt_option != 0) {
        // getopt's own report comes first, in the C library's words; it names the word that
        // getopt took for the program name (the matrix name) and the offending letter.
        const size_t end = err.find('\n');
        ASSERT_NE(end, std::string::npos) << err;
        const std::string report = err.substr(0, end);
        EXPECT_EQ(report.rfind(c.words[1] + ": ", 0), 0u) << report;
        EXPECT_NE(report.find(c.getopt_option, report.find("-- ")), std::string::npos) << report;
        err.erase(0, end + 1);
    }
    std::string file, message;
    int line = 0;
    ASSERT_TRUE(split_error_line(err, file, line, message)) << err;
    EXPECT_EQ(file, kReportingFile);
    EXPECT_GT(line, 0);
    EXPECT_EQ(message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Cmdline, RejectedLine, testing::ValuesIn(kRejected),
                         [](const testing::TestParamInfo<RejectedCase> &info) {
                             return std::string(info.param.label);
                         });

// argc 0 (argv holds only its terminating null): the program name is unknown and shown empty.
TEST(Cmdline, NoWordsAtAll) {
    const ChildOutcome outcome = parse_in_child({});
    EXPECT_EQ(outcome.exit_status, 1);
    std::string file, message;
    int line = 0;
    ASSERT_TRUE(split_error_line(outcome.err, file, line, message)) << outcome.err;
    EXPECT_EQ(message,
              "错误: 必须指定矩阵名\n"
              "用法:  <矩阵名> [-l] [-o 日志文件] [-t 主元阈值] [-n 最大块边长]\n\n");
}

// ---- The record without a command line ----

TEST(Cmdline, InitConfigSetsSixFieldsAndFreesNothing) {
    char name[] = "not from the heap";  // freeing it would crash
    Config config;
    preset(config, name);
    init_config(&config);
    EXPECT_EQ(config.matrix_name, nullptr);
    EXPECT_EQ(config.output_file, nullptr);
    EXPECT_EQ(config.accuracy_threshold, 1e-7);
    EXPECT_EQ(config.block_max_side, 40);
    EXPECT_EQ(config.is_output_matrix_structure_diagram, 0);
    EXPECT_EQ(config.log_enabled, 0);
    EXPECT_EQ(config.use_equivalent_reordering, kUntouched);
    EXPECT_EQ(config.is_mc64, kUntouched);
}

TEST(Cmdline, FreeConfigReleasesStringsOnce) {
    Config config;
    init_config(&config);
    config.matrix_name = strdup("m.mtx");
    config.output_file = strdup("run.log");
    config.block_max_side = 64;
    free_config(&config);
    EXPECT_EQ(config.matrix_name, nullptr);
    EXPECT_EQ(config.output_file, nullptr);
    EXPECT_EQ(config.block_max_side, 64);
    free_config(&config);  // strings already null: nothing happens
    EXPECT_EQ(config.matrix_name, nullptr);
    EXPECT_EQ(config.output_file, nullptr);
}

// Any nonzero log_enabled shows as enabled; is_output_matrix_structure_diagram is not listed.
TEST(Cmdline, PrintConfigOfAFilledRecord) {
    const ChildOutcome outcome = run_in_child([] {
        char name[] = "A 矩阵.mtx";
        char output[] = "日志.txt";
        Config config;
        init_config(&config);
        config.matrix_name = name;
        config.output_file = output;
        config.accuracy_threshold = 1.25e-12;
        config.block_max_side = -7;
        config.log_enabled = 2;
        config.is_output_matrix_structure_diagram = 1;
        print_config(&config);
    });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.out,
              "[DEBUG]:矩阵名: A 矩阵.mtx\n"
              "[DEBUG]:参数配置:\n"
              "[DEBUG]:  -t: 1.25e-12\n"
              "[DEBUG]:  -n: -7\n"
              "[DEBUG]:  -l: 启用\n"
              "[DEBUG]:  -o: 日志.txt\n");
}

}  // namespace
