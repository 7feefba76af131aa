// The solver's run configuration: defaults, the command-line parser, the listing, the release.
//
// Command line: program MATRIX [options]. The first word after the program name is always the
// matrix name, whatever it looks like; getopt then scans the options from the word after it. A
// line that cannot be used ends the process with one message on stderr and exit status 1.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>  // getopt, optarg

#include <luprep/cmdline.h>

#include "base/report.h"

// The usage text, shown after a missing matrix name and after getopt's own reports; %s is the
// program name. (A macro, so that it joins the missing-name message as one literal.)
#define USAGE_LINE "用法: %s <矩阵名> [-l] [-o 日志文件] [-t 主元阈值] [-n 最大块边长]\n\n"

// The scan follows POSIX: it ends at the first word that is not an option and never reorders
// argv. glibc's getopt permutes by default; a leading '+' in the option string turns that off
// for this scan alone (the other means, POSIXLY_CORRECT, would change the process environment).
// Other C libraries scan the POSIX way already, and a BSD getopt would take '+' as an option
// letter, so the '+' is for glibc only.
#ifdef __GLIBC__
#define POSIX_SCAN "+"
#else
#define POSIX_SCAN ""
#endif

namespace {

// No leading ':' after the '+': getopt keeps printing its own reports (opterr stays on).
constexpr char kOptions[] = POSIX_SCAN "t:n:d:lo:";

constexpr int kDefaultBlockMaxSide = 40;
constexpr double kDefaultAccuracyThreshold = 1e-7;

// Shown when argv[0] is missing (argc == 0), where printing a null pointer would be undefined.
constexpr char kUnknownProgram[] = "";

// Returns str converted in base 10 as an int in -2^31 .. 2^31-1; ends the process when anything
// is left after the number (trailing blanks included) or the value is out of that range. An empty
// string converts to 0. opt is the option letter, used only in the messages.
int str_to_int(const char *str, char opt) {
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(str, &end, 10);  // 64 bits on every platform
    if (*end != '\0') {
        LUPREP_FATAL("错误: -%c 的参数 '%s' 包含非法字符\n\n", opt, str);
    }
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        LUPREP_FATAL("错误: -%c 的参数超出范围 (最小 %d, 最大 %d)\n\n", opt, INT32_MIN, INT32_MAX);
    }
    return static_cast<int>(value);
}

// Returns str converted by strtod; ends the process when anything is left after the number, or
// the conversion overflowed, underflowed (ERANGE) or gave an infinity. NaN and an empty string
// (0.0) are accepted. opt is the option letter, used only in the messages.
double str_to_double(const char *str, char opt) {
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(str, &end);
    if (*end != '\0') {
        LUPREP_FATAL("错误: -%c 的参数 '%s' 包含非法字符\n\n", opt, str);
    }
    if (errno == ERANGE || std::fabs(value) == HUGE_VAL) {
        LUPREP_FATAL("错误: -%c 的参数 '%s' 超出浮点数范围\n\n", opt, str);
    }
    return value;
}

}  // namespace

extern "C" void init_config(Config *config) {
    config->matrix_name = nullptr;
    config->accuracy_threshold = kDefaultAccuracyThreshold;
    config->log_enabled = 0;
    config->block_max_side = kDefaultBlockMaxSide;
    config->is_output_matrix_structure_diagram = 0;
    config->output_file = nullptr;
}

// Steps: require a matrix name, reset the record, copy the name, scan the options in command-line
// order (a later option overrides an earlier one). getopt's scan state is process-wide and is
// not reset here, hence one call per process.
extern "C" void parse_arguments(int argc, char *argv[], Config *config) {
    if (argc < 2) {
        const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : kUnknownProgram;
        LUPREP_FATAL("错误: 必须指定矩阵名\n" USAGE_LINE, program);
    }
    init_config(config);
    config->matrix_name = strdup(argv[1]);
    if (config->matrix_name == nullptr) LUPREP_FATAL("内存分配失败\n\n");

    // getopt sees the matrix name in the place of the program name, so options start at argv[2].
    int opt;
    while ((opt = getopt(argc - 1, argv + 1, kOptions)) != -1) {
        switch (opt) {
            case 't':
                config->accuracy_threshold = str_to_double(optarg, 't');
                break;
            case 'n':
                config->block_max_side = str_to_int(optarg, 'n');
                break;
            case 'd':
                config->is_output_matrix_structure_diagram = str_to_int(optarg, 'd');
                break;
            case 'l':
                config->log_enabled = 1;
                break;
            case 'o':
                std::free(config->output_file);  // -o given again: the later path wins
                config->output_file = strdup(optarg);
                if (config->output_file == nullptr) LUPREP_FATAL("内存分配失败\n");
                break;
            default:  // '?': unknown option or missing argument, already reported by getopt
                LUPREP_FATAL(USAGE_LINE, argv[0]);
        }
    }
}

extern "C" void print_config(const Config *config) {
    std::printf("[DEBUG]:矩阵名: %s\n", config->matrix_name);
    std::printf("[DEBUG]:参数配置:\n");
    std::printf("[DEBUG]:  -t: %lg\n", config->accuracy_threshold);
    std::printf("[DEBUG]:  -n: %d\n", config->block_max_side);
    std::printf("[DEBUG]:  -l: %s\n", config->log_enabled ? "启用" : "关闭");
    std::printf("[DEBUG]:  -o: %s\n", config->output_file ? config->output_file : "无");
}

extern "C" void free_config(Config *config) {
    std::free(config->matrix_name);
    config->matrix_name = nullptr;
    std::free(config->output_file);
    config->output_file = nullptr;
}
