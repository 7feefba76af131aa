// The luprep command end to end, through the built binary: options in any order, every exit
// status, the messages for refused matrices (file, 1-based rows and lines), the overwrite guard,
// outputs written all together or not at all, the JSON object and its error object, --save and
// --save-matrix read back against the library's own results, and the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef LUPREP_HAVE_CAIRO
#include <cairo.h>
#endif

#include <luprep/luprep.h>

#include "child_process.h"
#include "testing/scratch_dir.h"

namespace {

// The tool and the example matrix, named on the command line: --tool=PATH --example=PATH (see
// tests/CMakeLists.txt). Set by main() before any test runs.
std::string kTool;
std::string kExample;
// What runs the tool in a cross build: the emulator's words (--emulator-word=WORD, one per word,
// from CMAKE_CROSSCOMPILING_EMULATOR), put before the tool's path; empty when the tool runs as is.
std::vector<std::string> kEmulator;
// A library preloaded into the tool that raises a signal just before the tool opens a FIFO
// (--signal-shim=PATH; tests/signal_before_fifo.c).
std::string kSignalShim;

// How many times longer the waits for a running tool may be: an emulated tool starts and runs
// several times slower, and a loaded machine runs many of them at once.
int patience() { return kEmulator.empty() ? 1 : 6; }

// In a child process: replaces it by the tool (argv[0] "luprep") with the given arguments,
// through the emulator when there is one; exits with 127 when that fails.
[[noreturn]] void exec_tool(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &word : kEmulator) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(const_cast<char *>(kEmulator.empty() ? "luprep" : kTool.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(kEmulator.empty() ? kTool.c_str() : kEmulator[0].c_str(), argv.data());
    _exit(127);
}
const char kBanner[] = "%%MatrixMarket matrix coordinate real general\n";
constexpr uid_t kNobody = 65534;  // the unprivileged user of tests that run as root
// Whether the tool can draw --picture (it is built with cairo when the tests are).
#ifdef LUPREP_HAVE_CAIRO
constexpr bool kHavePicture = true;
#else
constexpr bool kHavePicture = false;
#endif

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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

// The library's own results on a file, for comparison with what the tool wrote.
struct LibraryRun {
    CSRMatrix A{};
    luprep_pivot_result p{};
    explicit LibraryRun(const std::string &path) {
        EXPECT_EQ(luprep_mm_read(path.c_str(), nullptr, &A, nullptr, nullptr), LUPREP_OK);
        EXPECT_EQ(luprep_pivot(&A, nullptr, &p, nullptr), LUPREP_OK);
    }
    ~LibraryRun() {
        luprep_free_pivot_result(&p);
        luprep_free_csr_matrix(&A);
    }
};

// Runs the tool in a fresh scratch folder under the environment's temporary folder.
class LuprepTool : public ::testing::Test {
   protected:
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Runs the tool in the scratch folder; with `unprivileged` as kNobody when the tests run as
    // root (the folder is then opened to every user), so that file permissions apply.
    luprep_test::ChildOutcome run(const std::vector<std::string> &args,
                                  bool unprivileged = false) {
        const bool drop = unprivileged && geteuid() == 0;
        if (drop && chmod(dir_.c_str(), 0777) != 0) ADD_FAILURE() << "chmod " << dir_;
        return luprep_test::run_in_child([&] {
            if (drop && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(125);
            if (chdir(dir_.c_str()) != 0) _exit(126);
            exec_tool(args);
        });
    }

    std::string write(const std::string &name, const std::string &text) {
        std::ofstream(path(name), std::ios::binary) << text;
        return name;
    }

    // The names in the scratch folder (hidden ones included), sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir_.c_str())) {
            while (const dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    const luprep_test::ScratchDir scratch_;
    const std::string dir_ = scratch_.path();
};

// One line on stderr, starting with "luprep: ".
void expect_one_error_line(const luprep_test::ChildOutcome &r) {
    EXPECT_EQ(r.err.rfind("luprep: ", 0), 0u) << r.err;
    EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

// ---- the summary and the saved outputs ----

TEST_F(LuprepTool, SummaryOfTheExample) {
    const luprep_test::ChildOutcome r = run({kExample});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("matrix: " + kExample + "\n", 0), 0u) << r.out;
    for (const char *fact :
         {"  n = 8, nnz = 28 (real general)\n", "  explicit zeros: 1, repeats summed: 0\n",
          "matching: 8 of 8 rows matched, complete\n",
          "  structurally zero                       2                    0\n",
          "  stored zero                             1                    0\n",
          "  min |diagonal| / row max                0                    1\n",
          "scaled entries above 1 (beyond 1e-12): 0\n", "(0 infinite, 0 zero)\n"})
        EXPECT_NE(r.out.find(fact), std::string::npos) << fact << "\n" << r.out;
    const size_t check = r.out.find("check: ");
    ASSERT_NE(check, std::string::npos);
    EXPECT_LT(std::strtod(r.out.c_str() + check + 7, nullptr), 1e-14);
    EXPECT_EQ(r.out.find("phases"), std::string::npos);  // only with --verbose
    const luprep_test::ChildOutcome verbose = run({"-v", kExample});
    EXPECT_NE(verbose.out.find("  matched 6 rows by the first assignment, 0 by the second pass, "
                               "2 by augmenting paths (2 searches, 0 failed"),
              std::string::npos)
        << verbose.out;
}

// --save files hold exactly the library's outputs, 0-based, or 1-based with --one-based.
TEST_F(LuprepTool, SavedOutputsMatchTheLibrary) {
    ASSERT_EQ(mkdir(path("out").c_str(), 0700), 0);
    ASSERT_EQ(run({kExample, "--save", "out/zero"}).exit_status, 0);
    ASSERT_EQ(run({kExample, "--save=out/one", "--one-based", "-q"}).exit_status, 0);
    const LibraryRun lib(kExample);
    const int64_t n = lib.A.num_row;
    for (const int64_t base : {0, 1}) {
        const std::string prefix = path(base ? "out/one" : "out/zero");
        const std::vector<std::string> perm = lines_of(slurp(prefix + ".perm")),
                                       iperm = lines_of(slurp(prefix + ".iperm")),
                                       rs = lines_of(slurp(prefix + ".row_scale")),
                                       cs = lines_of(slurp(prefix + ".col_scale"));
        ASSERT_EQ((int64_t)perm.size(), n);
        ASSERT_EQ((int64_t)iperm.size(), n);
        ASSERT_EQ((int64_t)rs.size(), n);
        ASSERT_EQ((int64_t)cs.size(), n);
        for (int64_t k = 0; k < n; ++k) {
            EXPECT_EQ(std::stoll(perm[k]), lib.p.perm[k] + base);
            EXPECT_EQ(std::stoll(iperm[k]), lib.p.iperm[k] + base);
            EXPECT_EQ(std::strtod(rs[k].c_str(), nullptr), lib.p.row_scale[k]) << rs[k];
            EXPECT_EQ(std::strtod(cs[k].c_str(), nullptr), lib.p.col_scale[k]) << cs[k];
        }
    }
}

// An unmatched row is -1 in the 0-based files and 0 in the 1-based ones.
TEST_F(LuprepTool, UnmatchedRowsInSavedFiles) {
    const std::string m =
        write("sing.mtx", std::string(kBanner) + "3 3 5\n1 1 1\n1 2 1\n2 1 1\n3 1 1\n3 2 1\n");
    ASSERT_EQ(run({m, "-s", "z", "-q"}).exit_status, 0);
    ASSERT_EQ(run({m, "-s", "o", "-q", "--one-based"}).exit_status, 0);
    const std::vector<std::string> zero = lines_of(slurp(path("z.perm"))),
                                   one = lines_of(slurp(path("o.perm")));
    ASSERT_EQ(zero.size(), 3u);
    ASSERT_EQ(one.size(), 3u);
    int unmatched = 0;
    for (size_t k = 0; k < 3; ++k) {
        if (zero[k] == "-1") {
            ++unmatched;
            EXPECT_EQ(one[k], "0");
        } else {
            EXPECT_EQ(std::stoll(one[k]), std::stoll(zero[k]) + 1);
        }
    }
    EXPECT_EQ(unmatched, 1);
}

// --save-matrix: B = P R A C reads back bit for bit, plain and gzip.
TEST_F(LuprepTool, SaveMatrixRoundTrip) {
    const LibraryRun lib(kExample);
    for (const char *name : {"b.mtx", "b.mtx.gz"}) {
        const luprep_test::ChildOutcome r = run({"--save-matrix", name, kExample, "-q"});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        CSRMatrix B{};
        luprep_mm_info info{};
        ASSERT_EQ(luprep_mm_read(path(name).c_str(), nullptr, &B, &info, nullptr), LUPREP_OK);
        EXPECT_EQ(info.compressed != 0, std::strstr(name, ".gz") != nullptr) << name;
        ASSERT_EQ(B.num_row, lib.A.num_row);
        ASSERT_EQ(B.nnz, lib.A.nnz);
        int64_t q = 0;
        for (int64_t k = 0; k < B.num_row; ++k) {  // row k of B is row iperm[k] of R A C
            const int64_t r = lib.p.iperm[k];
            ASSERT_EQ(B.row_pointers[k + 1] - B.row_pointers[k],
                      lib.A.row_pointers[r + 1] - lib.A.row_pointers[r]);
            for (int64_t a = lib.A.row_pointers[r]; a < lib.A.row_pointers[r + 1]; ++a, ++q) {
                const int64_t j = lib.A.col_indices[a];
                EXPECT_EQ(B.col_indices[q], j);
                const double expected =
                    lib.p.row_scale[r] * lib.A.csr_values[a] * lib.p.col_scale[j];
                EXPECT_EQ(std::memcmp(&B.csr_values[q], &expected, sizeof expected), 0)
                    << name << " row " << k << ": " << B.csr_values[q] << " vs " << expected;
            }
        }
        luprep_free_csr_matrix(&B);
    }
}

// Symmetric scaling: by default for a symmetric banner, on request for a general file; --save
// keeps the factors and the pivots (every index once), and an asymmetric matrix is refused
// naming its first offending entry.
TEST_F(LuprepTool, SymmetricScaling) {
    const std::string sym =
        write("sym.mtx",
              "%%MatrixMarket matrix coordinate real symmetric\n4 4 5\n1 1 4\n2 1 "
              "1\n3 2 2\n4 3 1\n4 4 0\n");
    std::map<std::string, std::string> by_banner, off;
    const luprep_test::ChildOutcome r = run({sym, "--json", "-s", "s", "--one-based"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_TRUE(parse_json(r.out, by_banner)) << r.out;
    EXPECT_EQ(by_banner["symmetric.pivots_2x2"], "2");  // zero diagonals: pairs throughout
    EXPECT_EQ(by_banner["symmetric.pivots_1x1"], "0");
    EXPECT_EQ(by_banner["symmetric.pivots_1x1_zero_diagonal"], "0");
    EXPECT_NEAR(std::stod(by_banner["symmetric.max_scaled"]), 1.0, 1e-15);
    EXPECT_EQ(by_banner["written.5"], "s.pivots");
    std::vector<int> seen(5, 0);
    for (const std::string &pivot : lines_of(slurp(path("s.pivots")))) {
        std::istringstream in(pivot);
        for (int index; in >> index;) ++seen.at((size_t)index);  // 1-based: 1 .. 4
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 1, 1, 1}));
    EXPECT_EQ(lines_of(slurp(path("s.scale"))).size(), 4u);

    ASSERT_EQ(run({sym, "--json", "--unsymmetric"}).exit_status, 0);
    ASSERT_TRUE(parse_json(run({sym, "--json", "--unsymmetric"}).out, off));
    EXPECT_EQ(off["symmetric"], "null");

    const luprep_test::ChildOutcome general = run({kExample, "--symmetric", "--json"});
    std::map<std::string, std::string> j;
    ASSERT_TRUE(parse_json(general.out, j)) << general.out;
    EXPECT_NE(j["symmetric.pivots_2x2"], "");  // the example's magnitudes are symmetric

    // A 3-cycle without diagonal leaves a 1x1 pivot on a zero diagonal entry: counted in --json
    // and warned about in the summary.
    const std::string cycle =
        write("cycle.mtx",
              "%%MatrixMarket matrix coordinate real symmetric\n3 3 3\n2 1 1\n3 1 2\n3 2 4\n");
    std::map<std::string, std::string> c;
    const luprep_test::ChildOutcome cycle_json = run({cycle, "--json"});
    ASSERT_EQ(cycle_json.exit_status, 0) << cycle_json.err;
    ASSERT_TRUE(parse_json(cycle_json.out, c)) << cycle_json.out;
    EXPECT_EQ(c["symmetric.pivots_1x1"], "1");
    EXPECT_EQ(c["symmetric.pivots_1x1_zero_diagonal"], "1");
    const luprep_test::ChildOutcome cycle_summary = run({cycle});
    ASSERT_EQ(cycle_summary.exit_status, 0) << cycle_summary.err;
    EXPECT_NE(cycle_summary.out.find("warning: 1 of the 1x1 pivots sits on a zero diagonal entry"),
              std::string::npos)
        << cycle_summary.out;
    EXPECT_EQ(run({sym}).out.find("zero diagonal"), std::string::npos);

    // The values in the shortest text that reads back the same.
    const std::string lopsided = write(
        "lopsided.mtx", std::string(kBanner) + "2 2 3\n1 1 1\n1 2 -0.8341818\n2 1 3e-300\n");
    const luprep_test::ChildOutcome bad = run({lopsided, "--symmetric", "-s", "t"});
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_EQ(bad.err,
              "luprep: lopsided.mtx: the entry in row 1, column 2 is -0.8341818 but its mirror "
              "is 3e-300; symmetric scaling needs magnitudes that are symmetric\n");
    EXPECT_EQ(run({lopsided, "-s", "t"}).exit_status, 0);  // general: not asked for

    // A symmetric file that stores an entry and its mirror is read (summed), with a warning.
    const std::string mirrored =
        write("mirrored.mtx",
              "%%MatrixMarket matrix coordinate real symmetric\n2 2 4\n1 1 "
              "4\n2 1 1\n1 2 1\n2 2 3\n");
    const luprep_test::ChildOutcome warned = run({mirrored});
    EXPECT_EQ(warned.exit_status, 0);
    EXPECT_EQ(warned.err,
              "luprep: mirrored.mtx:4: warning: 1 off-diagonal entry is stored "
              "together with its mirror, which a symmetric file stores once; summed "
              "as repeated entries\n");
    EXPECT_EQ(run({mirrored, "-q"}).err, "");
}

// ---- options and exit statuses ----

// The same run, whatever the order of options and operand; "--" ends the options.
// --scaling: the summary's steps and deviation, the saved factors bit for bit as the library
// gives them, the scaled matrix, the symmetric and matching variants, and the refused
// combinations.
TEST_F(LuprepTool, Scaling) {
    CSRMatrix A{};
    ASSERT_EQ(luprep_mm_read(kExample.c_str(), nullptr, &A, nullptr, nullptr), LUPREP_OK);
    luprep_scaling_params params{};
    params.norm = LUPREP_NORM_ONE;
    luprep_scaling_result lib;
    ASSERT_EQ(luprep_equilibrate(&A, &params, nullptr, &lib, nullptr), LUPREP_OK);

    const luprep_test::ChildOutcome r =
        run({"--scaling=one", kExample, "--save", "s", "--save-matrix", "b.mtx"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string &fact :
         {std::string("scaling: iterated 1-norm equilibration\n"),
          "  steps: " + std::to_string(lib.steps) + ", converged\n", std::string("final deviation: "),
          std::string("row_scale: "), std::string("written: s.row_scale s.col_scale b.mtx\n")})
        EXPECT_NE(r.out.find(fact), std::string::npos) << fact << "\n" << r.out;
    const std::vector<std::string> rs = lines_of(slurp(path("s.row_scale"))),
                                   cs = lines_of(slurp(path("s.col_scale")));
    ASSERT_EQ((int64_t)rs.size(), A.num_row);
    for (int64_t k = 0; k < A.num_row; ++k) {
        EXPECT_EQ(std::strtod(rs[k].c_str(), nullptr), lib.row_scale[k]);
        EXPECT_EQ(std::strtod(cs[k].c_str(), nullptr), lib.col_scale[k]);
    }
    EXPECT_FALSE(std::ifstream(path("s.perm")).good());  // no matching without --from-matching
    CSRMatrix B{};
    ASSERT_EQ(luprep_mm_read(path("b.mtx").c_str(), nullptr, &B, nullptr, nullptr), LUPREP_OK);
    ASSERT_EQ(B.nnz, A.nnz);
    for (int64_t i = 0; i < A.num_row; ++i)
        for (int64_t q = A.row_pointers[i]; q < A.row_pointers[i + 1]; ++q)
            EXPECT_EQ(B.csr_values[q],
                      lib.row_scale[i] * A.csr_values[q] * lib.col_scale[A.col_indices[q]]);
    luprep_free_csr_matrix(&B);
    luprep_free_scaling_result(&lib);
    luprep_free_csr_matrix(&A);

    // JSON, from the matching (its files too), and a tolerance not reached: a warning, status 0
    const luprep_test::ChildOutcome j =
        run({"--json", "--scaling=one", "--from-matching", "--steps=2", "--save=m", kExample});
    ASSERT_EQ(j.exit_status, 0) << j.err;
    std::map<std::string, std::string> json;
    ASSERT_TRUE(parse_json(j.out, json)) << j.out;
    EXPECT_EQ(json["scaling.steps"], "2");
    EXPECT_EQ(json["scaling.converged"], "false");
    EXPECT_EQ(json["scaling.matched"], "8");
    EXPECT_NE(j.err.find("warning: the deviation"), std::string::npos) << j.err;
    EXPECT_EQ(lines_of(slurp(path("m.perm"))).size(), 8u);

    // symmetric: one factor per index in .scale
    const std::string sym = write("sym.mtx",
                                  "%%MatrixMarket matrix coordinate real symmetric\n"
                                  "2 2 3\n1 1 16\n2 1 2\n2 2 0.25\n");
    const luprep_test::ChildOutcome s = run({"--scaling=max", "--save=d", sym});
    ASSERT_EQ(s.exit_status, 0) << s.err;
    EXPECT_NE(s.out.find("symmetric (one factor per index)"), std::string::npos) << s.out;
    EXPECT_EQ(lines_of(slurp(path("d.scale"))).size(), 2u);

    // what --scaling does not take, and what needs it
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--scaling=two", kExample},
          {"--scaling=one-pass", "--from-matching", kExample},
          {"--scaling=max", "--power-of-two", kExample},
          {"--tol=1e-3", kExample},
          {"--scaling=max", "--tol=-1", kExample},
          {"--scaling=max", "--steps=0", kExample},
          {"--scaling=max", "--require-full", kExample}}) {
        const luprep_test::ChildOutcome u = run(bad);
        EXPECT_EQ(u.exit_status, 2) << bad[0] << " " << bad[1];
        expect_one_error_line(u);
    }
}

TEST_F(LuprepTool, OptionsInAnyOrder) {
    write("-odd.mtx", slurp(kExample));
    const std::vector<std::vector<std::string>> orders = {
        {"--json", kExample},
        {kExample, "--json"},
        {"-j", "2", kExample, "--json"},
        {"--threads=2", "--json", kExample},
        {"--threads", "1", kExample, "--json", "-q"},
        {"--js", kExample},  // an unambiguous prefix
        {"--json", "--", "-odd.mtx"},
    };
    std::string reference;
    for (const auto &args : orders) {
        const luprep_test::ChildOutcome r = run(args);
        ASSERT_EQ(r.exit_status, 0) << args.back() << ": " << r.err;
        std::map<std::string, std::string> json;
        ASSERT_TRUE(parse_json(r.out, json)) << r.out;
        const std::string facts = json["matching.matched_rows"] + json["row_scale.min"] +
                                  json["col_scale.max"] + json["matching.searches"];
        if (reference.empty()) reference = facts;
        EXPECT_EQ(facts, reference) << args.front();
    }
}

TEST_F(LuprepTool, ExitStatuses) {
    const std::string singular =
        write("sing.mtx", std::string(kBanner) + "3 3 5\n1 1 1\n1 2 1\n2 1 1\n3 1 1\n3 2 1\n");
    const std::string empty_row = write("empty.mtx", std::string(kBanner) + "2 2 1\n1 1 1\n");
    const struct {
        std::vector<std::string> args;
        int status;
        const char *err;  // expected in the one line on stderr ("" = no stderr at all)
    } cases[] = {
        {{kExample}, 0, ""},
        {{singular}, 0, ""},  // incomplete, but asked for nothing more
        {{singular, "--require-full"},
         3,
         "luprep: sing.mtx: structurally singular: no complete matching exists on the "
         "pattern (--require-full)\n"},
        {{"--require-full", kExample}, 0, ""},
        {{empty_row}, 0, ""},  // accepted: left unmatched
        {{empty_row, "--refuse-empty-rows"}, 1, "luprep: empty.mtx: row 2 has no entries"},
        {{"missing.mtx"}, 1, "luprep: missing.mtx: "},
        {{"."}, 1, "luprep: .: is a directory, not a Matrix Market file\n"},
        {{kExample, "--picture", "x.jpg"},
         2,
         "luprep: --picture draws a PNG image, and 'x.jpg' names another kind of file (give it "
         "the extension .png) (try 'luprep --help')\n"},
        {{kExample, "--picture=p.png.gz"}, 2, "'p.png.gz' names another kind of file"},
        {{}, 2, "luprep: no matrix file given (try 'luprep --help')\n"},
        {{kExample, "--frobnicate"},
         2,
         "luprep: unknown option '--frobnicate' (try 'luprep "
         "--help')\n"},
        {{kExample, "-x"}, 2, "unknown option '-x'"},
        {{kExample, "--save"}, 2, "option '--save' needs a value"},
        {{kExample, "--save="}, 2, "option '--save' needs a value"},
        {{kExample, "--sa=p"}, 2, "option '--sa' is ambiguous (--save, --save-matrix)"},
        {{kExample, "--json=yes"}, 2, "option '--json' takes no value"},
        {{kExample, "-j", "many"}, 2, "-j needs a thread count"},
        {{kExample, kExample}, 2, "one matrix file at a time"},
    };
    for (const auto &c : cases) {
        const luprep_test::ChildOutcome r = run(c.args);
        const std::string shown = c.args.empty() ? "(no arguments)" : c.args.back();
        EXPECT_EQ(r.exit_status, c.status) << shown << ": " << r.err;
        if (c.err[0] == '\0') {
            EXPECT_EQ(r.err, "") << shown;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << ": " << r.err;
            expect_one_error_line(r);
        }
        if (c.status == 1 || c.status == 2) {  // status 3 still prints the summary
            EXPECT_EQ(r.out, "") << shown;
        }
    }
    // A usage error with --json anywhere on the line also prints the JSON error object.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--json"}, {"--frob", "--json", kExample}}) {
        const luprep_test::ChildOutcome r = run(args);
        EXPECT_EQ(r.exit_status, 2);
        std::map<std::string, std::string> j;
        ASSERT_TRUE(parse_json(r.out, j)) << r.out;
        EXPECT_EQ(j["error.code"], "usage");
        EXPECT_EQ(j["error.exit_status"], "2");
    }
    // Help and version on standard output, status 0, whatever follows them on the line.
    const luprep_test::ChildOutcome help = run({"missing.mtx", "-h", "--frob"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.rfind("Usage: luprep [OPTION]... MATRIX\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--symmetric"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const luprep_test::ChildOutcome version = run({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out,
              std::string("luprep ") + luprep_version(nullptr, nullptr, nullptr) + "\n");
}

// ---- messages for refused matrices ----

TEST_F(LuprepTool, RefusedMatrixMessages) {
    const struct {
        const char *name;
        std::string text;
        const char *line;  // the whole stderr
    } cases[] = {
        {"empty_row.mtx", std::string(kBanner) + "4 4 3\n1 1 1\n2 2 1\n3 3 1\n",
         "luprep: empty_row.mtx: row 4 has no entries; every row needs at least one nonzero\n"},
        {"zero_rows.mtx", std::string(kBanner) + "4 4 5\n1 1 1\n2 2 0\n3 3 0\n4 4 0\n4 1 0\n",
         "luprep: zero_rows.mtx: row 2 holds only zeros (3 such rows); every row needs at least "
         "one nonzero\n"},
        {"entry.mtx", std::string(kBanner) + "2 2 2\n1 1 1\n2 x 1\n",
         "luprep: entry.mtx:4: entry line must be \"row column value\", found '2 x 1'\n"},
        {"banner.mtx", "%%MatrixMarket matrix coordinate real sideways\n1 1 1\n1 1 1\n",
         "luprep: banner.mtx:1: "},
        {"index.mtx", std::string(kBanner) + "% a comment\n2 2 2\n1 1 1\n3 1 1\n",
         "luprep: index.mtx:5: "},
        {"square.mtx", std::string(kBanner) + "2 3 1\n1 1 1\n",
         "luprep: square.mtx: the matrix is 2 x 3: static pivoting needs a square matrix "
         "(--structure takes any shape)\n"},
        {"symmetric.mtx", "%%MatrixMarket matrix coordinate real symmetric\n2 3 1\n1 1 1\n",
         "luprep: symmetric.mtx:2: "},
    };
    for (const auto &c : cases) {
        write(c.name, c.text);
        for (const bool json : {false, true}) {
            // (empty and all-zero rows are refused on request only)
            std::vector<std::string> args = {c.name, "--save", "s", "--refuse-empty-rows"};
            if (kHavePicture) args.insert(args.end(), {"--picture", "p.png"});
            if (json) args.push_back("--json");
            const luprep_test::ChildOutcome r = run(args);
            EXPECT_EQ(r.exit_status, 1) << c.name;
            EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << c.name << ": " << r.err;
            expect_one_error_line(r);
            if (!json) {
                EXPECT_EQ(r.out, "");
                continue;
            }
            std::map<std::string, std::string> j;  // the error object, with the same facts
            ASSERT_TRUE(parse_json(r.out, j)) << r.out;
            EXPECT_EQ(j["version"], luprep_version(nullptr, nullptr, nullptr));
            EXPECT_FALSE(j["schema"].empty());
            EXPECT_EQ(j["error.file"], c.name);
            EXPECT_EQ(j["error.exit_status"], "1");
            EXPECT_NE(r.err.find(j["error.message"]), std::string::npos) << j["error.message"];
            const std::string head = c.line;
            if (j["error.line"] != "null") {
                EXPECT_NE(head.find(":" + j["error.line"] + ":"), std::string::npos) << head;
            }
            if (j["error.row"] != "null") {
                EXPECT_NE(head.find("row " + j["error.row"]), std::string::npos) << head;
            }
        }
    }
    std::vector<std::string> expected;  // no output of any run was left behind
    for (const auto &c : cases) expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
}

// Stored zeros that block the matching are told apart from a pattern that has no complete
// matching at all, by the structural ranks with and without the stored zeros.
TEST_F(LuprepTool, StoredZerosVersusStructuralSingularity) {
    // Every diagonal position stored, eight of them as zeros, and a 1 below each: the pattern
    // has a complete matching (the diagonal), but none avoids the zeros; static pivoting leaves
    // a row unmatched.
    std::string below = std::string(kBanner) + "9 9 17\n1 1 1\n";
    for (int r = 2; r <= 9; ++r)
        below += std::to_string(r) + " " + std::to_string(r - 1) + " 1\n" + std::to_string(r) +
                 " " + std::to_string(r) + " 0\n";
    // The same zeros with every 1 in column 1: here static pivoting matches the stored zeros.
    std::string column = std::string(kBanner) + "9 9 17\n1 1 1\n";
    for (int i = 2; i <= 9; ++i) column += std::to_string(i) + " " + std::to_string(i) + " 0\n";
    for (int i = 2; i <= 9; ++i) column += std::to_string(i) + " 1 1\n";
    const struct {
        const char *name;
        std::string text;
        const char *matched, *incomplete, *rank, *nonzero_rank;
        const char *words;  // in the summary's matching line
    } cases[] = {
        {"below.mtx", below, "8", "stored_zeros", "9", "8",
         "8 of 9 rows matched, INCOMPLETE: the pattern has a complete matching (structural rank "
         "9), but none that avoids the stored zeros (8 without them)\n"},
        {"column.mtx", column, "9", "stored_zeros", "9", "1",
         "9 of 9 rows matched, complete, but 8 matched entries are stored zeros: the pattern has "
         "a complete matching (structural rank 9), but none that avoids the stored zeros"},
        {"singular.mtx", std::string(kBanner) + "3 3 5\n1 1 1\n1 2 1\n2 1 1\n3 1 1\n3 2 1\n", "2",
         "structurally_singular", "2", "2",
         "2 of 3 rows matched, INCOMPLETE: structurally singular (structural rank 2 of 3: no "
         "complete matching exists on the pattern)\n"},
    };
    for (const auto &c : cases) {
        write(c.name, c.text);
        std::map<std::string, std::string> j;
        const luprep_test::ChildOutcome json = run({c.name, "--json"});
        ASSERT_EQ(json.exit_status, 0) << json.err;
        ASSERT_TRUE(parse_json(json.out, j)) << json.out;
        EXPECT_EQ(j["matching.matched_rows"], c.matched) << c.name;
        EXPECT_EQ(j["matching.incomplete"], c.incomplete) << c.name;
        EXPECT_EQ(j["matching.structural_rank"], c.rank) << c.name;
        EXPECT_EQ(j["matching.structural_rank_nonzero"], c.nonzero_rank) << c.name;
        const luprep_test::ChildOutcome text = run({c.name});
        EXPECT_NE(text.out.find("matching: " + std::string(c.words)), std::string::npos)
            << text.out;
        EXPECT_EQ(run({c.name, "--require-full"}).exit_status, 3) << c.name;
    }
}

// ---- nothing lost ----

// No output may name the input (also through a link) or another output of the same run.
TEST_F(LuprepTool, OverwriteGuard) {
    const std::string original = slurp(kExample);
    write("m.mtx", original);
    ASSERT_EQ(symlink("m.mtx", path("link.mtx").c_str()), 0);
    write("old.txt", "old");
    ASSERT_EQ(symlink("old.txt", path("old_link").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"m.mtx", "-o", "m.mtx"}, "luprep: m.mtx: --output names the input matrix"},
        {{"m.mtx", "--save-matrix", "link.mtx"},
         "luprep: link.mtx: --save-matrix names the input matrix"},
        {{"link.mtx", "--picture=m.mtx"}, "luprep: m.mtx: --picture names the input matrix"},
        {{"m.mtx", "--save", "m", "--save-matrix", "m.perm"},
         "luprep: m.perm: --save-matrix names the same file as --save"},
        {{"m.mtx", "-o", "old.txt", "--picture", "old_link"},
         "luprep: old.txt: --output names the same file as --picture"},
    };
    for (const auto &c : cases) {
        const luprep_test::ChildOutcome r = run(c.args);
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        expect_one_error_line(r);
    }
    EXPECT_EQ(slurp(path("m.mtx")), original);
    EXPECT_EQ(slurp(path("old.txt")), "old");
    EXPECT_EQ(files(), (std::vector<std::string>{"link.mtx", "m.mtx", "old.txt", "old_link"}));
}

// The input may be a pipe or a device: an output naming it (by any path, or standard input's
// own) is refused before anything is read, instead of waiting forever to write into it.
TEST_F(LuprepTool, OverwriteGuardCoversPipesAndDevices) {
    ASSERT_EQ(mkfifo(path("f.mtx").c_str(), 0600), 0);
    ASSERT_EQ(symlink("f.mtx", path("f_link").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        bool fifo_on_stdin;
        const char *err;
    } cases[] = {
        {{"f.mtx", "--save-matrix", "f.mtx"}, false,
         "luprep: f.mtx: --save-matrix names the input matrix"},
        {{"f.mtx", "-o", "f_link"}, false, "luprep: f_link: --output names the input matrix"},
        {{"-", "--save-matrix", "f.mtx"}, true,
         "luprep: f.mtx: --save-matrix names the input matrix"},
        {{"/dev/null", "-o", "/dev/null"}, false,
         "luprep: /dev/null: --output names the input matrix"},
    };
    for (const auto &c : cases) {
        const luprep_test::ChildOutcome r = luprep_test::run_in_child([&] {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            if (c.fifo_on_stdin) dup2(open("f.mtx", O_RDWR), STDIN_FILENO);  // never ends
            alarm(20 * patience());  // a tool that waits on the pipe is ended by SIGALRM
            exec_tool(c.args);
        });
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        expect_one_error_line(r);
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"f.mtx", "f_link"}));
}

// A file that exists is written as `>` writes it: only when its own permission allows (its
// folder is writable), keeping its mode, owner and group; through a link, the file it names.
TEST_F(LuprepTool, ExistingOutputsAreWrittenAsRedirectionWrites) {
    const auto mode_of = [&](const std::string &name) {
        struct stat st {};
        EXPECT_EQ(stat(path(name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    };
    write("ro.txt", "old");
    ASSERT_EQ(chmod(path("ro.txt").c_str(), 0444), 0);
    write("ro.perm", "old");
    ASSERT_EQ(chmod(path("ro.perm").c_str(), 0444), 0);
    const struct {
        std::vector<std::string> args;
        const char *err;
    } refused[] = {
        {{kExample, "-o", "ro.txt"}, "luprep: ro.txt: cannot write (--output): Permission denied"},
        {{kExample, "--save", "ro", "--save-matrix", "new.mtx"},
         "luprep: ro.perm: cannot write (--save): Permission denied"},
    };
    // As root the refusals need the unprivileged user, who must be able to reach the tool: a
    // build tree inside a folder only root may enter (a private temporary folder) hides it.
    const bool unprivileged_runs = geteuid() != 0 || run({"--version"}, true).exit_status == 0;
    if (!unprivileged_runs)
        std::cerr << "note: the unprivileged user cannot run " << kTool
                  << ": the cases that need them are left out\n";
    for (const auto &c : refused) {
        if (!unprivileged_runs) break;
        const luprep_test::ChildOutcome r = run(c.args, true);
        EXPECT_EQ(r.exit_status, 1) << c.err;
        EXPECT_EQ(r.err, std::string(c.err) + "\n");
    }
    EXPECT_EQ(slurp(path("ro.txt")), "old");
    EXPECT_EQ(slurp(path("ro.perm")), "old");
    EXPECT_EQ(files(), (std::vector<std::string>{"ro.perm", "ro.txt"}));

    const luprep_test::ChildOutcome expected = run({kExample, "-q", "--save-matrix", "expected.mtx"});
    ASSERT_EQ(expected.exit_status, 0) << expected.err;
    const std::string matrix = slurp(path("expected.mtx"));
    for (const mode_t mode : {0600, 0640, 0755}) {
        write("mode.txt", "old");
        ASSERT_EQ(chmod(path("mode.txt").c_str(), mode), 0);
        ASSERT_EQ(run({kExample, "-q", "--save-matrix", "mode.txt"}).exit_status, 0);
        EXPECT_EQ(slurp(path("mode.txt")), matrix);
        EXPECT_EQ(mode_of("mode.txt"), mode) << std::oct << mode;
    }

    write("named.txt", "old");
    ASSERT_EQ(symlink("named.txt", path("link.txt").c_str()), 0);
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../made.txt", path("sub/dangling.txt").c_str()), 0);
    for (const char *link : {"link.txt", "sub/dangling.txt"}) {
        const luprep_test::ChildOutcome r = run({kExample, "-q", "--save-matrix", link});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        struct stat st {};
        EXPECT_EQ(lstat(path(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(slurp(path("named.txt")), matrix);
    EXPECT_EQ(slurp(path("made.txt")), matrix);

    if (geteuid() == 0 && unprivileged_runs) {  // another user's file keeps its owner and group
        write("theirs.txt", "old");
        ASSERT_EQ(chown(path("theirs.txt").c_str(), kNobody, kNobody), 0);
        write("roots.txt", "old");
        ASSERT_EQ(chmod(path("roots.txt").c_str(), 0666), 0);
        ASSERT_EQ(run({kExample, "-q", "--save-matrix", "theirs.txt"}).exit_status, 0);
        const luprep_test::ChildOutcome r = run({kExample, "-q", "--save-matrix", "roots.txt"}, true);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        for (const auto &[name, owner] : {std::pair<const char *, uid_t>{"theirs.txt", kNobody},
                                          {"roots.txt", 0}}) {
            struct stat st {};
            EXPECT_EQ(stat(path(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, owner) << name;
            EXPECT_EQ(slurp(path(name)), matrix) << name;
        }
    }
    for (const std::string &name : files()) EXPECT_NE(name[0], '.') << name;  // no temporary
}

// A failure after the first outputs were written leaves none of them, and files that existed
// keep their old content; writing to a device is allowed.
TEST_F(LuprepTool, OutputsAllOrNothing) {
    write("s.perm", "old");
    // /dev/full takes the last output (the picture, else the matrix), after the --save files
    // went to temporary names.
    const luprep_test::ChildOutcome r =
        kHavePicture
            ? run({kExample, "--save", "s", "--save-matrix", "b.mtx", "--picture", "/dev/full"})
            : run({kExample, "--save", "s", "--save-matrix", "/dev/full"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err.rfind("luprep: /dev/full: cannot write: ", 0), 0u) << r.err;
    expect_one_error_line(r);
    EXPECT_EQ(files(), (std::vector<std::string>{"s.perm"}));
    EXPECT_EQ(slurp(path("s.perm")), "old");

    // The summary is an output too: a standard output that cannot take it leaves no files.
    const luprep_test::ChildOutcome full = luprep_test::run_in_child([&] {
        if (chdir(dir_.c_str()) != 0) _exit(126);
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        exec_tool({kExample, "-s", "t"});
    });
    EXPECT_EQ(full.exit_status, 1);
    EXPECT_EQ(full.err, "luprep: standard output: cannot write: No space left on device\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"s.perm"}));

    const luprep_test::ChildOutcome ok = run({kExample, "-s", "s", "-o", "/dev/null"});
    EXPECT_EQ(ok.exit_status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");  // the summary went to the device
    EXPECT_EQ(lines_of(slurp(path("s.perm"))).size(), 8u);
    const luprep_test::ChildOutcome to_stdout = run({kExample, "--save-matrix", "-"});
    EXPECT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out.rfind("%%MatrixMarket matrix coordinate real general\n", 0), 0u);
}

// True once process pid catches SIGINT (its handler is installed), from /proc/PID/status.
bool catches_sigint(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1) & 1) != 0;
    return false;
}

// Whether process pid sleeps in openat(2), from /proc/PID/syscall, whose first field is the
// number of the system call the process is in ("running" when it is in none); unknown where the
// file cannot be read, or under an emulator (the file then shows the host's calls).
enum class InOpenat { yes, no, unknown };
InOpenat in_openat(pid_t pid) {
    if (!kEmulator.empty()) return InOpenat::unknown;
    std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
    if (!(calls >> first)) return InOpenat::unknown;
    return first == std::to_string((long)SYS_openat) ? InOpenat::yes : InOpenat::no;
}

// How a tool started by a test ended: its exit status (-1 when a signal killed it) and the
// first line it wrote to `err` (closed here).
struct Ended {
    int exit_status = -1;
    std::string first_line;
};
Ended wait_for(pid_t pid, std::FILE *err) {
    Ended ended;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ended.exit_status = WEXITSTATUS(status);
    std::rewind(err);
    char line[256] = "";
    if (std::fgets(line, sizeof line, err) != nullptr) ended.first_line = line;
    std::fclose(err);
    return ended;
}

// Ctrl-C while the matrix is still arriving on standard input: status 130, one line, and no
// output of the run is left, not even a temporary file. (The reader finishes the read that the
// signal interrupted, so the rest of the input is closed after the signal.)
TEST_F(LuprepTool, InterruptWritesNothing) {
    if (!kEmulator.empty())
        GTEST_SKIP() << "under an emulator /proc shows the emulator's signal handlers, not the tool's";
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    std::FILE *err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(126);
        dup2(input[0], STDIN_FILENO);
        close(input[1]);
        dup2(fileno(err), STDERR_FILENO);
        exec_tool({"-", "--save", "s", "-o", "summary.txt"});
    }
    close(input[0]);
    const std::string head = slurp(kExample).substr(0, 300);  // part of the file, then a pause
    ASSERT_EQ(::write(input[1], head.data(), head.size()), (ssize_t)head.size());
    for (int k = 0; k < 1000 && !catches_sigint(pid); ++k) usleep(10000);
    ASSERT_TRUE(catches_sigint(pid));
    kill(pid, SIGINT);
    usleep(100000);
    close(input[1]);
    const Ended ended = wait_for(pid, err);
    EXPECT_EQ(ended.exit_status, 130);
    EXPECT_EQ(ended.first_line, "luprep: interrupted\n");
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// SIGTERM and SIGHUP stop a run as Ctrl-C does: while the last output waits to be opened (a pipe
// nobody reads), after the others went to temporary files, the signal leaves no file behind and
// the exit status is 128 + the signal.
TEST_F(LuprepTool, StoppingSignalsWriteNothing) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const struct {
        int signal;
        const char *line;
    } cases[] = {
        {SIGTERM, "luprep: stopped by SIGTERM\n"},
        {SIGHUP, "luprep: stopped by SIGHUP\n"},
        {SIGINT, "luprep: interrupted\n"},
    };
    for (const auto &c : cases) {
        std::FILE *err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            dup2(fileno(err), STDERR_FILENO);
            alarm(20 * patience());
            exec_tool({kExample, "--save", "s", "--save-matrix", "b.mtx.gz", "-o", "fifo"});
        }
        // The four --save files and the matrix are written to temporary names first, the
        // matrix last: the tool creates its temporary name empty, and the library's writer
        // writes under a name of its own (".tmp...") and renames that over it. The state meant:
        // the five temporaries written and the tool waiting to open the FIFO, in openat(2)
        // where /proc shows it. The folder is read once per try, and `seen` keeps the last.
        std::vector<std::string> seen;
        const auto temporaries_written = [&] {
            seen = files();
            if (seen.size() != 6) return false;
            for (const std::string &name : seen) {
                struct stat st;
                if (name.find(".tmp") != std::string::npos) return false;
                if (name != "fifo" && (stat(path(name).c_str(), &st) != 0 || st.st_size == 0))
                    return false;
            }
            return true;
        };
        InOpenat waiting = InOpenat::unknown;
        const auto opening_the_fifo = [&] {
            if (!temporaries_written()) return false;
            waiting = in_openat(pid);
            return waiting != InOpenat::no;
        };
        bool ready = false;
        for (int k = 0; k < 2000 * patience() && !(ready = opening_the_fifo()); ++k) usleep(5000);
        EXPECT_TRUE(ready) << "the folder holds " << ::testing::PrintToString(seen);
        if (waiting == InOpenat::unknown) usleep(50000);  // time to reach the open, unseen
        kill(pid, c.signal);
        const Ended ended = wait_for(pid, err);
        EXPECT_EQ(ended.exit_status, 128 + c.signal);
        EXPECT_EQ(ended.first_line, c.line);
        EXPECT_EQ(files(), std::vector<std::string>{"fifo"});
    }
}

// A stopping signal that lands just before the tool opens a FIFO, once the tool has looked at
// its flag for the last time (the preloaded library raises it there), must still stop the run
// at once, although nothing ever opens the FIFO's other end: the input named as a FIFO, and the
// last output after the others went to temporary files. No file is left, the first line and
// the exit status are as for any stopping signal, and with --json the error object says so.
TEST_F(LuprepTool, SignalJustBeforeWaitingStops) {
    if (!kEmulator.empty()) GTEST_SKIP() << "the preloaded library is not for the emulator";
    ASSERT_FALSE(kSignalShim.empty());
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const struct {
        const char *what;
        std::vector<std::string> args;
        int signal;
        const char *line;
    } cases[] = {
        {"the input", {"fifo", "--save", "s"}, SIGTERM, "luprep: stopped by SIGTERM\n"},
        {"the input", {"fifo", "--json"}, SIGINT, "luprep: interrupted\n"},
        {"the last output", {kExample, "--save", "s", "--save-matrix", "b.mtx.gz", "-o", "fifo"},
         SIGHUP, "luprep: stopped by SIGHUP\n"},
        {"the last output", {kExample, "--save", "s", "--json", "-o", "fifo"}, SIGINT,
         "luprep: interrupted\n"},
        {"the last output", {kExample, "--structure", "--save", "s", "-o", "fifo"}, SIGTERM,
         "luprep: stopped by SIGTERM\n"},
        {"the last output", {kExample, "--scaling=max", "--save", "s", "-o", "fifo"}, SIGHUP,
         "luprep: stopped by SIGHUP\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + ::testing::PrintToString(c.args));
        std::FILE *err = std::tmpfile();
        std::FILE *out = std::tmpfile();
        ASSERT_NE(err, nullptr);
        ASSERT_NE(out, nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            dup2(fileno(out), STDOUT_FILENO);
            dup2(fileno(err), STDERR_FILENO);
            setenv("LD_PRELOAD", kSignalShim.c_str(), 1);
            setenv("LUPREP_SIGNAL_BEFORE_FIFO", std::to_string(c.signal).c_str(), 1);
            // a sanitized tool accepts a library loaded before its runtime
            const char *asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS",
                   (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
            alarm(10);  // a tool that keeps waiting for the FIFO is ended by SIGALRM
            exec_tool(c.args);
        }
        const Ended ended = wait_for(pid, err);
        EXPECT_EQ(ended.exit_status, 128 + c.signal);
        EXPECT_EQ(ended.first_line, c.line);
        EXPECT_EQ(files(), std::vector<std::string>{"fifo"});
        std::rewind(out);
        std::string printed;
        for (int ch; (ch = std::fgetc(out)) != EOF;) printed += (char)ch;
        std::fclose(out);
        const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
        std::map<std::string, std::string> j;
        if (json) {
            EXPECT_TRUE(parse_json(printed, j)) << printed;
            EXPECT_EQ(j["error.code"], "interrupted");
            EXPECT_EQ(j["error.exit_status"], std::to_string(128 + c.signal));
        } else {
            EXPECT_EQ(printed, "");
        }
    }
}

// -o FILE takes the summary or the JSON object, written like the other outputs.
TEST_F(LuprepTool, OutputFile) {
    const luprep_test::ChildOutcome r = run({kExample, "--json", "-o", "run.json", "-s", "s"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::map<std::string, std::string> j;
    ASSERT_TRUE(parse_json(slurp(path("run.json")), j));
    EXPECT_EQ(j["matrix.n"], "8");
    EXPECT_EQ(j["written.0"], "s.perm");
    EXPECT_EQ(j["written.3"], "s.col_scale");
    EXPECT_EQ(j["error"], "null");
}

// ---- the picture ----

#ifdef LUPREP_HAVE_CAIRO
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB
    explicit Picture(const std::string &path) {
        cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            width = cairo_image_surface_get_width(s);
            height = cairo_image_surface_get_height(s);
            const unsigned char *data = cairo_image_surface_get_data(s);
            const int stride = cairo_image_surface_get_stride(s);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels.push_back(reinterpret_cast<const uint32_t *>(data + y * stride)[x] &
                                     0xffffff);
        }
        cairo_surface_destroy(s);
    }
    uint32_t at(int x, int y) const { return pixels[(size_t)y * width + x]; }
    bool blank_row(int y) const {
        for (int x = 0; x < width; ++x)
            if (at(x, y) != 0xffffff) return false;
        return true;
    }
    static bool grey(uint32_t c) {
        return (c >> 16 & 0xff) == (c >> 8 & 0xff) && (c >> 8 & 0xff) == (c & 0xff);
    }
    // Rows [begin, end) that hold ink, between rows that are all white, and the columns the ink
    // spans; from the top down.
    struct Band {
        int begin, end, left, right;
        int height() const { return end - begin; }
    };
    std::vector<Band> bands() const {
        std::vector<Band> found;
        for (int y = 0; y < height;) {
            if (blank_row(y)) {
                ++y;
                continue;
            }
            Band b{y, y, width, -1};
            for (; b.end < height && !blank_row(b.end); ++b.end)
                for (int x = 0; x < width; ++x)
                    if (at(x, b.end) != 0xffffff) {
                        b.left = std::min(b.left, x);
                        b.right = std::max(b.right, x);
                    }
            found.push_back(b);
            y = b.end;
        }
        return found;
    }
    bool ink_in(const Band &b, int x0, int x1) const {
        for (int y = b.begin; y < b.end; ++y)
            for (int x = x0; x < x1; ++x)
                if (at(x, y) != 0xffffff) return true;
        return false;
    }
    // The most distinct colours (not greys) in one row of the band, within its columns.
    int colours_in_a_row(const Band &b) const {
        size_t most = 0;
        for (int y = b.begin; y < b.end; ++y) {
            std::vector<uint32_t> seen;
            for (int x = std::max(b.left, 0); x <= std::min(b.right, width - 1); ++x)
                if (!grey(at(x, y)) && std::find(seen.begin(), seen.end(), at(x, y)) == seen.end())
                    seen.push_back(at(x, y));
            most = std::max(most, seen.size());
        }
        return (int)most;
    }
};

// A banded matrix of order n with a few entries per row over many magnitudes.
std::string banded(int64_t n) {
    std::string text = std::string(kBanner);
    text += std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(3 * n - 2) + "\n";
    for (int64_t i = 1; i <= n; ++i)
        for (int64_t j = std::max<int64_t>(1, i - 1); j <= std::min(n, i + 1); ++j)
            text += std::to_string(i) + " " + std::to_string(j) + " " +
                    (i == j ? "1e-3" : std::to_string(1 + (i * 7 + j) % 13)) + "\n";
    return text;
}

TEST_F(LuprepTool, Picture) {
    write("a.mtx", slurp(kExample));
    write("a_much_longer_name_for_the_title.mtx", slurp(kExample));
    ASSERT_EQ(run({"a.mtx", "-p", "short.png", "-q"}).exit_status, 0);
    ASSERT_EQ(run({"a_much_longer_name_for_the_title.mtx", "-p", "long.png", "-q"}).exit_status, 0);
    const Picture shorter(path("short.png")), longer(path("long.png"));
    ASSERT_GT(shorter.width, 0) << "does not decode";
    EXPECT_EQ(shorter.width, longer.width);
    EXPECT_EQ(shorter.height, longer.height);
    // From the top: the title, the panels' names, the panels, then the legend.
    const std::vector<Picture::Band> a = shorter.bands(), b = longer.bands();
    ASSERT_GE(a.size(), 4u);
    ASSERT_EQ(a.size(), b.size());
    // The title holds the matrix name: a longer name makes it wider, centred on the same line.
    EXPECT_GT(b[0].right - b[0].left, (a[0].right - a[0].left) + 100) << "title";
    EXPECT_NEAR((a[0].left + a[0].right) / 2.0, (b[0].left + b[0].right) / 2.0, 3.0);
    // The names: a line of text over each half, above the much taller panels, which hold the
    // colours of the entries in both halves.
    const int half = shorter.width / 2;
    EXPECT_LT(a[1].height() * 4, a[2].height()) << "panel names";
    EXPECT_TRUE(shorter.ink_in(a[1], 0, half) && shorter.ink_in(a[1], half, shorter.width));
    Picture::Band left = a[2], right = a[2];
    left.right = half;
    right.left = half;
    EXPECT_GE(shorter.colours_in_a_row(left), 2);
    EXPECT_GE(shorter.colours_in_a_row(right), 2);
    // The legend: below the panels, a colour bar of several magnitudes.
    int bar = 0;
    for (size_t k = 3; k < a.size(); ++k) bar = std::max(bar, shorter.colours_in_a_row(a[k]));
    EXPECT_GE(bar, 5) << "legend";

    // Large matrices are binned: the picture keeps its size whatever n is, and stays small.
    write("big.mtx", banded(20000));
    write("bigger.mtx", banded(60000));
    ASSERT_EQ(run({"big.mtx", "-p", "big.png", "-q"}).exit_status, 0);
    ASSERT_EQ(run({"bigger.mtx", "-p", "bigger.png", "-q"}).exit_status, 0);
    const Picture big(path("big.png")), bigger(path("bigger.png"));
    EXPECT_EQ(big.width, bigger.width);
    EXPECT_EQ(big.height, bigger.height);
    EXPECT_LT(slurp(path("bigger.png")).size(), 400u * 1024);
}
#endif

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--tool=", 0) == 0) kTool = arg.substr(7);
        if (arg.rfind("--example=", 0) == 0) kExample = arg.substr(10);
        if (arg.rfind("--emulator-word=", 0) == 0) kEmulator.push_back(arg.substr(16));
        if (arg.rfind("--signal-shim=", 0) == 0) kSignalShim = arg.substr(14);
    }
    return RUN_ALL_TESTS();
}

// --structure on any shape: the structural rank, the coarse parts and the blocks in the
// summary and the JSON object, and p, q, r, s saved; rows without entries accepted by static
// pivoting, and said so.
TEST_F(LuprepTool, StructureOfAnyShape) {
    // 4 x 5: rows 1 and 2 a 2 x 2 cycle, row 3 on column 5 alone, row 4 empty; columns 3 and
    // 4 empty
    write("wide.mtx",
          std::string(kBanner) + "4 5 5\n1 1 1\n1 2 1\n2 1 1\n2 2 1\n3 5 1\n");
    const luprep_test::ChildOutcome text = run({"--structure", "wide.mtx"});
    EXPECT_EQ(text.exit_status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    for (const char *line :
         {"  4 x 5, nnz = 5 (real general)\n",
          "structure: structural rank 3 of 4 (3 without the stored zeros)\n",
          "  under-determined part: 0 rows x 2 columns\n",
          "  square part:           3 rows x 3 columns, 2 irreducible diagonal blocks\n",
          "  over-determined part:  1 rows x 0 columns\n", "  largest blocks: 2 x 2, 1 x 1\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\nin:\n" << text.out;

    const luprep_test::ChildOutcome json =
        run({"--structure", "--json", "wide.mtx", "--save", "w", "--one-based"});
    EXPECT_EQ(json.exit_status, 0) << json.err;
    std::map<std::string, std::string> j;
    ASSERT_TRUE(parse_json(json.out, j)) << json.out;
    EXPECT_EQ(j["matrix.rows"], "4");
    EXPECT_EQ(j["matrix.columns"], "5");
    EXPECT_EQ(j["structure.structural_rank"], "3");
    EXPECT_EQ(j["structure.blocks"], "4");
    EXPECT_EQ(j["structure.square_blocks"], "2");
    const std::vector<std::string> rr{"0", "0", "3", "3", "4"}, cc{"0", "2", "2", "5", "5"};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(j["structure.rr." + std::to_string(k)], rr[(size_t)k]);
        EXPECT_EQ(j["structure.cc." + std::to_string(k)], cc[(size_t)k]);
    }
    // one-based: the empty columns first; the blocks: the under-determined part (no rows, two
    // columns), row 3 alone (it only leads nowhere), the cycle, the empty row (no columns)
    EXPECT_EQ(slurp(path("w.p")), "3\n1\n2\n4\n");
    EXPECT_EQ(slurp(path("w.q")), "3\n4\n5\n1\n2\n");
    EXPECT_EQ(slurp(path("w.r")), "1\n1\n2\n4\n5\n");
    EXPECT_EQ(slurp(path("w.s")), "1\n3\n4\n6\n6\n");

    // options that belong to static pivoting are refused beside --structure
    const luprep_test::ChildOutcome both = run({"--structure", "--require-full", "wide.mtx"});
    EXPECT_EQ(both.exit_status, 2);
    EXPECT_NE(both.err.find("--structure takes none of"), std::string::npos) << both.err;

    // static pivoting accepts the empty rows of a square matrix and says so
    write("gaps.mtx", std::string(kBanner) + "3 3 2\n1 1 1\n3 1 1\n");
    const luprep_test::ChildOutcome gaps = run({"gaps.mtx"});
    EXPECT_EQ(gaps.exit_status, 0) << gaps.err;
    EXPECT_NE(gaps.out.find("matching: 1 of 3 rows matched, INCOMPLETE: structurally singular: 1 "
                            "row has no entries; structural rank 1 of 3\n"),
              std::string::npos)
        << gaps.out;
    EXPECT_NE(gaps.out.find("  accepted: 1 row has no entries, left unmatched with factor 1"),
              std::string::npos)
        << gaps.out;
    const luprep_test::ChildOutcome gaps_json = run({"gaps.mtx", "--json"});
    std::map<std::string, std::string> g;
    ASSERT_TRUE(parse_json(gaps_json.out, g)) << gaps_json.out;
    EXPECT_EQ(g["matching.empty_rows"], "1");
    EXPECT_EQ(g["matching.zero_rows"], "0");
    EXPECT_EQ(g["matching.structural_rank"], "1");
}
