// The luprep command end to end: the summary of the example, --save read back against the
// library's own call, --json parsed, the long-option rule, the solver's options, the -l log,
// the -d picture, and bad or missing input (exit status 1, one message, no file written).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <luprep/luprep.h>

#include "child_process.h"
#include "testing/scratch_dir.h"

namespace {

// The tool and the example matrix, named on the command line: --tool=PATH --example=PATH (see
// tests/CMakeLists.txt). Set by main() before any test runs.
std::string kTool;
std::string kExample;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A JSON document flattened to "a.b.c" -> the value's text (strings without their quotes).
// Parsed without recursion: the stack holds the key path of the open objects and arrays.
bool parse_json(const std::string &text, std::map<std::string, std::string> &out) {
    struct Open {
        std::string path;
        bool array;
        int index;
    };
    std::vector<Open> stack;
    std::string key;
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && std::isspace((unsigned char)text[i])) ++i;
    };
    auto member_path = [&]() {
        if (stack.empty()) return std::string();
        Open &top = stack.back();
        const std::string name = top.array ? std::to_string(top.index++) : key;
        return top.path.empty() ? name : top.path + "." + name;
    };
    auto read_string = [&](std::string &s) {
        if (text[i] != '"') return false;
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\') ++i;
            s += text[i];
        }
        return i++ < text.size();
    };
    bool expect_value = true;
    skip();
    while (i < text.size()) {
        if (expect_value) {
            if (!stack.empty() && !stack.back().array) {  // "key":
                key.clear();
                if (!read_string(key)) return false;
                skip();
                if (text[i++] != ':') return false;
                skip();
            }
            const std::string path = member_path();
            if (text[i] == '{' || text[i] == '[') {
                stack.push_back({path, text[i] == '[', 0});
                ++i;
                skip();
                if (text[i] == '}' || text[i] == ']') expect_value = false;
                continue;
            }
            std::string value;
            if (text[i] == '"') {
                if (!read_string(value)) return false;
            } else {
                while (i < text.size() && std::strchr(",}] \n", text[i]) == nullptr)
                    value += text[i++];
                if (value.empty()) return false;
            }
            out[path] = value;
            expect_value = false;
        } else {
            skip();
            if (i >= text.size()) break;
            if (text[i] == ',') {
                ++i;
                skip();
                expect_value = true;
            } else if (text[i] == '}' || text[i] == ']') {
                if (stack.empty() || (text[i] == ']') != stack.back().array) return false;
                stack.pop_back();
                ++i;
                skip();
                if (stack.empty()) return i == text.size();
            } else {
                return false;
            }
        }
    }
    return false;
}

// Runs the tool with args in a fresh scratch directory (its working directory).
class LuprepToolTest : public ::testing::Test {
   protected:
    luprep_test::ChildOutcome run(const std::vector<std::string> &args) {
        return luprep_test::run_in_child([&] {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>("luprep"));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(kTool.c_str(), argv.data());
            _exit(127);
        });
    }

    std::string write(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Names of the files in the scratch directory.
    std::vector<std::string> files() {
        std::vector<std::string> names;
        const luprep_test::ChildOutcome ls = luprep_test::run_in_child([&] {
            execlp("ls", "ls", "-A", dir_.c_str(), (char *)nullptr);
            _exit(127);
        });
        std::istringstream lines(ls.out);
        for (std::string name; std::getline(lines, name);) names.push_back(name);
        return names;
    }

    const luprep_test::ScratchDir scratch_;
    const std::string dir_ = scratch_.path();
};

// The example: zero diagonals that the initial matching alone cannot fix.
TEST_F(LuprepToolTest, SummaryOfTheExample) {
    const luprep_test::ChildOutcome r = run({kExample});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("[TIME INFO]:static pivoting elapsed time: ", 0), 0u) << r.out;
    for (const char *fact :
         {"  n = 8, nnz = 28 (real general)\n", "  explicit zeros: 1, repeats summed: 0\n",
          "matching: 8 of 8 rows matched (structural rank 8), complete\n",
          "  structurally zero                       2                    0\n",
          "  stored zero                             1                    0\n",
          "  min |diagonal| / row max                0                    1\n",
          "scaled entries above 1 (beyond 1e-12): 0\n", "(0 infinite, 0 zero)\n"})
        EXPECT_NE(r.out.find(fact), std::string::npos) << fact << "\n" << r.out;
    const size_t check = r.out.find("check: ");
    ASSERT_NE(check, std::string::npos);
    EXPECT_LT(std::strtod(r.out.c_str() + check + 7, nullptr), 1e-14);
}

// --save files hold exactly the outputs of the library's own call on the same matrix.
TEST_F(LuprepToolTest, SavedOutputsMatchTheLibrary) {
    const luprep_test::ChildOutcome r = run({kExample, "--save", "out/kkt"});
    EXPECT_EQ(r.exit_status, 1);  // the directory out/ does not exist
    EXPECT_NE(r.err.find("cannot write 'out/kkt.perm': No such file or directory"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0700), 0);
    const luprep_test::ChildOutcome ok = run({kExample, "--save", "out/kkt"});
    ASSERT_EQ(ok.exit_status, 0) << ok.err;

    CSRMatrix A{};
    ASSERT_EQ(luprep_read_matrix_market(kExample.c_str(), &A, nullptr, nullptr, 0), LUPREP_MM_OK);
    int64_t *perm, *iperm;
    double *row_scale, *col_scale;
    ASSERT_EQ(
        luprep_static_pivoting(&A, &perm, &iperm, &row_scale, &col_scale, nullptr, nullptr, 0),
        LUPREP_OK);
    auto lines = [&](const char *suffix) {
        std::vector<std::string> v;
        std::istringstream in(slurp(dir_ + "/out/kkt" + suffix));
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    };
    const std::vector<std::string> p = lines(".perm"), ip = lines(".iperm"),
                                   rs = lines(".row_scale"), cs = lines(".col_scale");
    ASSERT_EQ(p.size(), 8u);
    ASSERT_EQ(ip.size(), 8u);
    ASSERT_EQ(rs.size(), 8u);
    ASSERT_EQ(cs.size(), 8u);
    for (int64_t k = 0; k < 8; ++k) {
        EXPECT_EQ(std::stoll(p[k]), perm[k]);
        EXPECT_EQ(std::stoll(ip[k]), iperm[k]);
        EXPECT_EQ(std::strtod(rs[k].c_str(), nullptr), row_scale[k]) << rs[k];  // exact
        EXPECT_EQ(std::strtod(cs[k].c_str(), nullptr), col_scale[k]) << cs[k];
    }
    std::free(perm);
    std::free(iperm);
    std::free(row_scale);
    std::free(col_scale);
    luprep_free_csr_matrix(&A);
}

// --json: one object on stdout and nothing else; the long options stand anywhere.
TEST_F(LuprepToolTest, JsonObject) {
    const luprep_test::ChildOutcome r = run({"--json", kExample});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::map<std::string, std::string> json;
    ASSERT_TRUE(parse_json(r.out, json)) << r.out;
    EXPECT_EQ(json["matrix.n"], "8");
    EXPECT_EQ(json["matrix.nnz"], "28");
    EXPECT_EQ(json["matrix.field"], "real");
    EXPECT_EQ(json["matrix.explicit_zeros"], "1");
    EXPECT_EQ(json["matrix.path"], kExample);
    EXPECT_EQ(json["matching.matched_rows"], "8");
    EXPECT_EQ(json["matching.complete"], "true");
    EXPECT_GT(std::stoll(json["matching.matched_by_search"]), 0);
    EXPECT_EQ(json["original.diagonal_structurally_zero"], "2");
    EXPECT_EQ(json["permuted_scaled.diagonal_structurally_zero"], "0");
    EXPECT_NEAR(std::stod(json["permuted_scaled.min_diagonal_ratio"]), 1.0, 1e-12);
    EXPECT_EQ(json["scaled_above_one"], "0");
    EXPECT_EQ(json["row_scale.infinite"], "0");
    EXPECT_LT(std::stod(json["check_relative_difference"]), 1e-14);
    EXPECT_EQ(json["saved"], "null");
    EXPECT_EQ(json["diagram"], "null");
}

// The long options are removed before parse_arguments; the solver's options keep their
// meaning and their messages.
TEST_F(LuprepToolTest, OptionHandling) {
    luprep_test::ChildOutcome r = run({"--json", kExample, "-t", "0.5", "--save", "s", "-ln64"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("[DEBUG]:矩阵名: " + kExample + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[DEBUG]:  -t: 0.5\n[DEBUG]:  -n: 64\n[DEBUG]:  -l: 启用\n"),
              std::string::npos)
        << r.err;
    std::map<std::string, std::string> json;
    EXPECT_TRUE(parse_json(r.out, json)) << r.out;
    EXPECT_EQ(json["saved.0"], "s.perm");
    EXPECT_TRUE(exists(dir_ + "/s.col_scale"));

    r = run({kExample, "-n", "12abc"});
    EXPECT_EQ(r.exit_status, 1);
    std::string file, message;
    int line = 0;
    ASSERT_TRUE(luprep_test::split_error_line(r.err, file, line, message)) << r.err;
    EXPECT_EQ(file, "src/base/cmdline.cpp");
    EXPECT_EQ(message, "错误: -n 的参数 '12abc' 包含非法字符\n\n");
    EXPECT_EQ(r.out, "");

    r = run({});
    EXPECT_EQ(r.exit_status, 1);
    ASSERT_TRUE(luprep_test::split_error_line(r.err, file, line, message)) << r.err;
    EXPECT_EQ(message,
              "错误: 必须指定矩阵名\n用法: luprep <矩阵名> [-l] [-o 日志文件] [-t "
              "主元阈值] [-n 最大块边长]\n\n");

    r = run({"--json"});  // removed, so no matrix name is left
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("必须指定矩阵名"), std::string::npos);

    r = run({kExample, "--frobnicate"});
    EXPECT_EQ(r.exit_status, 1);
    ASSERT_TRUE(luprep_test::split_error_line(r.err, file, line, message)) << r.err;
    EXPECT_EQ(message,
              "unknown option '--frobnicate' (the tool's own options are --help, "
              "--version, --json and --save PREFIX)\n");

    r = run({kExample, "--save"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("--save needs a PREFIX\n"), std::string::npos);

    r = run({"--help"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("taken out of the argument list"), std::string::npos);
    r = run({"--version"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, std::string("luprep ") + LUPREP_VERSION_STRING + "\n");
}

// -l -o LOG: the listing, the timing lines and the summary go to the log; the summary also to
// standard output.
TEST_F(LuprepToolTest, LogFile) {
    const luprep_test::ChildOutcome r = run({kExample, "-l", "-o", "run.log"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string log = slurp(dir_ + "/run.log");
    EXPECT_EQ(log.rfind("[DEBUG]:矩阵名: " + kExample + "\n", 0), 0u) << log;
    for (const char *line :
         {"[DEBUG]:  -o: run.log\n", "[TIME INFO]:read matrix elapsed time: ",
          "[TIME INFO]:static pivoting elapsed time: ", "[TIME INFO]:  phases: cost transform ",
          "[DEBUG]:matching: 6 rows by the first assignment, 0 by the second "
          "pass, 2 by augmenting paths (2 searches, 0 failed",
          "matching: 8 of 8 rows matched"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(r.out.find("[DEBUG]"), std::string::npos);
    EXPECT_EQ(r.out.find("[TIME INFO]"), std::string::npos);
    EXPECT_EQ(r.out.rfind("matrix: " + kExample + "\n", 0), 0u) << r.out;
}

TEST_F(LuprepToolTest, StructureDiagram) {
    const luprep_test::ChildOutcome r = run({kExample, "-d", "1"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("structure diagram: kkt8.structure.png (original | permuted)\n"),
              std::string::npos)
        << r.out;
    const std::string png = slurp(dir_ + "/kkt8.structure.png");
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto be32 = [&](size_t at) {
        return (uint32_t)(unsigned char)png[at] << 24 | (uint32_t)(unsigned char)png[at + 1] << 16 |
               (uint32_t)(unsigned char)png[at + 2] << 8 | (uint32_t)(unsigned char)png[at + 3];
    };
    // Two panels of 8 x 50 pixels side by side, with margins, frames and the gap between.
    EXPECT_EQ(be32(16), 2u * 13 + 2 * 400 + 24 + 2);
    EXPECT_EQ(be32(20), 2u * 13 + 400);
}

// Bad input: exit status 1, one message naming file and line, nothing written.
TEST_F(LuprepToolTest, BadOrMissingFile) {
    const std::string bad =
        write("bad.mtx", "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 1\n2 x 1\n");
    luprep_test::ChildOutcome r = run({bad, "--save", "s", "-l", "-o", "run.log", "-d", "1"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    std::string file, message;
    int line = 0;
    ASSERT_TRUE(luprep_test::split_error_line(r.err, file, line, message)) << r.err;
    EXPECT_EQ(file, "src/io/read_matrix_market.cpp");
    EXPECT_EQ(message, bad + ":4: entry line must be \"row column value\", found '2 x 1'\n");

    r = run({dir_ + "/missing.mtx", "--json"});
    EXPECT_EQ(r.exit_status, 1);
    ASSERT_TRUE(luprep_test::split_error_line(r.err, file, line, message)) << r.err;
    EXPECT_EQ(message, dir_ + "/missing.mtx: cannot open: No such file or directory\n");
    EXPECT_EQ(r.out, "");

    // Read fine, refused by static pivoting: its own message, exit status 1.
    const std::string empty_row =
        write("empty_row.mtx", "%%MatrixMarket matrix coordinate real general\n2 2 1\n1 1 1\n");
    r = run({empty_row, "--save", "s"});
    EXPECT_EQ(r.exit_status, 1);
    ASSERT_TRUE(luprep_test::split_error_line(r.err, file, line, message)) << r.err;
    EXPECT_EQ(message, "there exits zero row in matrix 1\n");

    EXPECT_EQ(files(), (std::vector<std::string>{"bad.mtx", "empty_row.mtx"}));
}

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--tool=", 0) == 0) kTool = arg.substr(7);
        if (arg.rfind("--example=", 0) == 0) kExample = arg.substr(10);
    }
    return RUN_ALL_TESTS();
}
