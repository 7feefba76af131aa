// pivot_bench: how fast static pivoting is, against its floor, on the generated families and on
// a folder of Matrix Market files.
//
// For every matrix (built or read before any timing) it prints one line: n, nnz, the median
// processor and wall time of luprep_pivot over several calls, the time per stored
// entry, the floor (row maxima plus one log per entry) and the ratio to it, the time of the
// process-ending static_pivoting wrapper, the per-phase times and counts of the statistics
// record, and an FNV-1a hash of the four outputs. Optionally it writes a CSV of the same figures
// and exports every matrix (and the matching found) for the SciPy peer script. With --memory it
// instead runs one call per matrix and reports the peak resident memory of that call.
#include <getopt.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_export.h"
#include "bench_measure.h"
#include "bench_memory.h"
#include "testing/generators.h"
#include "testing/matrix_files.h"

#include <luprep/matrix_market.h>

using namespace luprep::bench;
using namespace luprep_test;

namespace {

constexpr uint64_t kDefaultSeed = 20240611;

struct Options {
    std::vector<int64_t> sizes = {10000, 100000, 1000000};
    std::vector<Family> families;  // empty: all
    int repetitions = 5;
    uint64_t seed = kDefaultSeed;
    std::string matrices_dir;  // empty: no real matrices
    bool run_matrices = true;
    bool run_generated = true;
    std::string export_dir;
    std::string csv_path;
    bool memory = false;
    double budget_seconds = 60;
    double max_nnz = 6e7;
    int threads = 0;  // 0: the status form with the library's default thread count
    int index_width = 0;  // 64: the search's 64-bit state
};

void usage(std::FILE *to) {
    std::fprintf(
        to,
        "usage: pivot_bench [options]\n"
        "  --tiny               one small matrix per family, 2 calls, no real matrices (CI)\n"
        "  --sizes LIST         orders n of the generated matrices: 'standard' (1e4,1e5,1e6),\n"
        "                       'large' (adds 3e6 and 1e7), or a list such as 1e4,2e5\n"
        "  --families LIST      families to run: a,b,c2,c3,d,e,f (default all)\n"
        "  --reps N             calls per matrix, median reported (default 5)\n"
        "  --threads N          call luprep_pivot with num_threads = N (default 0: the\n"
        "                       library's default thread count)\n"
        "  --index-width W      luprep_options.index_width (64: the search's 64-bit path;\n"
        "                       the outputs and their hashes are the same)\n"
        "  --seed S             seed of the generators (default %llu)\n"
        "  --matrices DIR       folder of .mtx files to time as well (skipped when absent)\n"
        "  --no-matrices        skip the folder of .mtx files\n"
        "  --no-generated       skip the generated families\n"
        "  --budget SECONDS     skip a family's larger sizes once one call would take longer\n"
        "                       (predicted from the growth over the last sizes, default 60)\n"
        "  --max-nnz N          skip generated matrices with more entries (default 6e7)\n"
        "  --export DIR         write each matrix (.npy arrays, .mtx for generated ones), the\n"
        "                       matching found and DIR/results.csv, for peer_scipy.py\n"
        "  --csv FILE           write the results as CSV\n"
        "  --memory             one call per matrix; report its peak resident memory against\n"
        "                       the bound input + (10 n + nnz) * 8 + 4 nnz bytes (the last\n"
        "                       term: the search's 32-bit copy of the column indices)\n",
        (unsigned long long)kDefaultSeed);
}

[[noreturn]] void bad_option(const char *what, const char *value) {
    std::fprintf(stderr, "pivot_bench: %s: '%s'\n", what, value);
    usage(stderr);
    std::exit(2);
}

// A count written as an integer or in e-notation ("1e6", "2.5e5").
int64_t parse_count(const char *text) {
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 1) || value > 1e12 ||
        value != std::floor(value)) {
        bad_option("not a positive whole number", text);
    }
    return (int64_t)value;
}

std::vector<std::string> split(const char *list) {
    std::vector<std::string> items;
    std::string item;
    for (const char *p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            if (!item.empty()) items.push_back(item);
            item.clear();
            if (*p == '\0') break;
        } else {
            item.push_back(*p);
        }
    }
    return items;
}

std::vector<int64_t> parse_sizes(const char *text) {
    if (std::strcmp(text, "standard") == 0) return {10000, 100000, 1000000};
    if (std::strcmp(text, "large") == 0) return {10000, 100000, 1000000, 3000000, 10000000};
    std::vector<int64_t> sizes;
    for (const std::string &item : split(text)) sizes.push_back(parse_count(item.c_str()));
    if (sizes.empty()) bad_option("no sizes in", text);
    return sizes;
}

Options parse_options(int argc, char **argv) {
    enum {
        kTiny = 1000,
        kSizes,
        kFamilies,
        kReps,
        kSeed,
        kMatrices,
        kNoMatrices,
        kNoGenerated,
        kBudget,
        kMaxNnz,
        kExport,
        kCsv,
        kMemory,
        kThreads,
        kIndexWidth,
        kHelp
    };
    static const option long_options[] = {{"tiny", no_argument, nullptr, kTiny},
                                          {"sizes", required_argument, nullptr, kSizes},
                                          {"families", required_argument, nullptr, kFamilies},
                                          {"reps", required_argument, nullptr, kReps},
                                          {"seed", required_argument, nullptr, kSeed},
                                          {"matrices", required_argument, nullptr, kMatrices},
                                          {"no-matrices", no_argument, nullptr, kNoMatrices},
                                          {"no-generated", no_argument, nullptr, kNoGenerated},
                                          {"budget", required_argument, nullptr, kBudget},
                                          {"max-nnz", required_argument, nullptr, kMaxNnz},
                                          {"export", required_argument, nullptr, kExport},
                                          {"csv", required_argument, nullptr, kCsv},
                                          {"memory", no_argument, nullptr, kMemory},
                                          {"threads", required_argument, nullptr, kThreads},
                                          {"index-width", required_argument, nullptr, kIndexWidth},
                                          {"help", no_argument, nullptr, kHelp},
                                          {nullptr, 0, nullptr, 0}};
    Options o;
    bool tiny = false;
    int c;
    while ((c = getopt_long(argc, argv, "", long_options, nullptr)) != -1) {
        switch (c) {
            case kTiny:
                tiny = true;
                break;
            case kSizes:
                o.sizes = parse_sizes(optarg);
                break;
            case kFamilies:
                for (const std::string &name : split(optarg)) {
                    Family f;
                    if (!parse_family(name, &f)) bad_option("unknown family", name.c_str());
                    o.families.push_back(f);
                }
                break;
            case kReps:
                o.repetitions = (int)parse_count(optarg);
                break;
            case kSeed:
                o.seed = (uint64_t)parse_count(optarg);
                break;
            case kMatrices:
                o.matrices_dir = optarg;
                break;
            case kNoMatrices:
                o.run_matrices = false;
                break;
            case kNoGenerated:
                o.run_generated = false;
                break;
            case kBudget:
                o.budget_seconds = (double)parse_count(optarg);
                break;
            case kMaxNnz:
                o.max_nnz = (double)parse_count(optarg);
                break;
            case kExport:
                o.export_dir = optarg;
                break;
            case kCsv:
                o.csv_path = optarg;
                break;
            case kMemory:
                o.memory = true;
                break;
            case kThreads:
                o.threads = (int)parse_count(optarg);
                break;
            case kIndexWidth:
                o.index_width = (int)parse_count(optarg);
                break;
            case kHelp:
                usage(stdout);
                std::exit(0);
            default:
                usage(stderr);
                std::exit(2);
        }
    }
    if (optind < argc) bad_option("unexpected argument", argv[optind]);
    if (tiny) {
        o.sizes = {300};
        o.repetitions = std::min(o.repetitions, 2);
    }
    if (o.families.empty()) o.families.assign(std::begin(kAllFamilies), std::end(kAllFamilies));
    return o;
}

// Entries per row of each family, to skip a size before building it.
double entries_per_row(Family family) {
    switch (family) {
        case Family::dominant_diagonal:
            return 5;
        case Family::wide_range:
            return 4;
        case Family::grid2d:
            return 5;
        case Family::grid3d:
            return 7;
        case Family::circuit:
            return 10;
        case Family::layered:
            return 3;
        case Family::all_equal:
            return 4;
    }
    return 10;
}

// One matrix to measure.
struct Case {
    std::string kind;  // "generated" or "file"
    std::string name;
    std::string family;
    std::string mtx_path;  // the Matrix Market file the peer reads (empty: none)
};

// ---- results: the console table and the CSV ----

class Report {
   public:
    explicit Report(const Options &o) {
        if (!o.csv_path.empty()) open_csv(o.csv_path, csv_);
        if (!o.export_dir.empty()) {
            open_csv(o.export_dir + "/results.csv", export_csv_);
            const std::string notes = o.export_dir + "/notes.csv";
            notes_ = std::fopen(notes.c_str(), "w");  // skipped and refused matrices
            if (notes_) std::fprintf(notes_, "kind,name,note\n");
        }
        if (o.memory) return;  // one self-describing line per matrix
        std::printf(
            "%-26s %9s %10s %10s %10s %8s %10s %7s %10s %9s %9s %9s %9s %9s %10s  %-16s %3s %s\n",
            "matrix", "n", "nnz", "cpu_ms", "wall_ms", "ns/nnz", "floor_ms", "x_floor", "wrap_ms",
            "cost_ms", "init_ms", "aug_ms", "final_ms", "searches", "finished", "hash", "thr",
            "x_floor_thr");
    }
    ~Report() {
        if (csv_) std::fclose(csv_);
        if (export_csv_) std::fclose(export_csv_);
        if (notes_) std::fclose(notes_);
    }
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // Files are named relative to their folder (the export folder, or --matrices for the real
    // matrices' .mtx files), so that a CSV holds no path of the machine it was made on.
    void add(const Case &c, const CsrArrays &a, const Measurement &m, const std::string &prefix) {
        const std::string mtx_name = c.mtx_path.substr(c.mtx_path.rfind('/') + 1);
        const std::string arrays_name = prefix.substr(prefix.rfind('/') + 1);
        const luprep_pivot_stats &s = m.stats;
        const double per_entry = m.cpu_ms * 1e6 / (double)std::max<int64_t>(1, a.nnz());
        // Each call against the floor run right after it, the median of those ratios: processor
        // time against the one-thread floor, and wall time against the floor on the same threads
        // (with one thread: the wall floor).
        const double x_floor = m.ratio_floor;
        const double x_floor_threads = m.ratio_floor_threads;
        std::printf(
            "%-26s %9ld %10ld %10.3f %10.3f %8.2f %10.3f %7.2f %10.3f %9.3f %9.3f %9.3f "
            "%9.3f %9ld %10ld  %016" PRIx64 " %3d %7.2f%s\n",
            c.name.c_str(), (long)a.n, (long)a.nnz(), m.cpu_ms, m.wall_ms, per_entry,
            m.floor_cpu_ms, x_floor, m.wrapper_cpu_ms, s.cost_transform_ms, s.initial_matching_ms,
            s.augmenting_paths_ms, s.final_phase_ms, (long)s.searches, (long)s.finished_columns,
            m.hash, m.floor_threads, x_floor_threads,
            m.hashes_agree ? "" : "  OUTPUTS DIFFER BETWEEN CALLS");
        std::fflush(stdout);
        for (std::FILE *f : {csv_, export_csv_}) {
            if (!f) continue;
            std::fprintf(f,
                         "%s,%s,%s,%ld,%ld,%d,%.6f,%.6f,%.4f,%.6f,%.6f,%.4f,%.6f,%.6f,%.6f,%.6f,"
                         "%.6f,%ld,%ld,%ld,%ld,%ld,%ld,%016" PRIx64 ",%s,%s,%.6f,%d,%.6f,%.4f,%.4f\n",
                         c.kind.c_str(), c.name.c_str(), c.family.c_str(), (long)a.n, (long)a.nnz(),
                         m.repetitions, m.cpu_ms, m.wall_ms, per_entry, m.floor_cpu_ms,
                         m.floor_wall_ms, x_floor, m.wrapper_cpu_ms, s.cost_transform_ms,
                         s.initial_matching_ms, s.augmenting_paths_ms, s.final_phase_ms,
                         (long)s.matched_first_assignment, (long)s.matched_second_pass,
                         (long)s.matched_by_search, (long)s.searches, (long)s.failed_searches,
                         (long)s.finished_columns, m.hash, mtx_name.c_str(), arrays_name.c_str(),
                         m.floor_compute_ms, m.floor_threads, m.floor_threads_wall_ms,
                         x_floor_threads, m.ratio_wall_floor);
            std::fflush(f);
        }
    }

    void note(const Case &c, const char *what) {
        std::printf("%-26s %s\n", c.name.c_str(), what);
        std::fflush(stdout);
        if (notes_) {
            std::fprintf(notes_, "%s,%s,\"%s\"\n", c.kind.c_str(), c.name.c_str(), what);
            std::fflush(notes_);
        }
    }

   private:
    void open_csv(const std::string &path, std::FILE *&f) {
        f = std::fopen(path.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "pivot_bench: cannot write %s: %s\n", path.c_str(),
                         std::strerror(errno));
            std::exit(1);
        }
        std::fprintf(f,
                     "kind,name,family,n,nnz,reps,cpu_ms,wall_ms,ns_per_entry,floor_cpu_ms,"
                     "floor_wall_ms,ratio_floor,wrapper_cpu_ms,cost_ms,init_ms,aug_ms,final_ms,"
                     "matched_first,matched_second,matched_search,searches,failed_searches,"
                     "finished_columns,hash,mtx_path,arrays,floor_compute_ms,floor_threads,"
                     "floor_threads_wall_ms,ratio_floor_threads,ratio_wall_floor\n");
    }

    std::FILE *csv_ = nullptr;
    std::FILE *export_csv_ = nullptr;
    std::FILE *notes_ = nullptr;
};

// ---- one matrix ----

// Times a (or, with --memory, measures one call's peak memory) and records the result.
// Returns the (median) processor time of a call in milliseconds, negative when rejected.
double run_case(const Options &o, Report &report, const Case &c, const CsrArrays &a,
                bool export_mtx) {
    if (o.memory) {
        const CSRMatrix S = a.view();
        luprep_pivot_result result;
        const int64_t before = resident_bytes();
        const bool reset = reset_peak_resident();
        const Clock t0 = clock_now();
        const int status = luprep_pivot(&S, nullptr, &result, nullptr);
        const Clock t1 = clock_now();
        const int64_t peak = peak_resident_bytes();
        if (status != LUPREP_OK) {
            report.note(c, "rejected by static pivoting");
            return -1;
        }
        luprep_free_pivot_result(&result);
        // The working arrays, and the search's 32-bit copy of the column indices.
        const int64_t bound = a.bytes() + (10 * a.n + a.nnz()) * 8 + a.nnz() * 4;
        rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        std::printf(
            "%-26s n %9ld nnz %10ld  input %9.1f MB  rss before %9.1f MB  peak %9.1f MB"
            "  call %9.1f MB  bound input+(10n+nnz)*8+4nnz %9.1f MB  %s  (process max %.1f MB%s)\n",
            c.name.c_str(), (long)a.n, (long)a.nnz(), a.bytes() / 1e6, before / 1e6, peak / 1e6,
            (peak - before) / 1e6, bound / 1e6,
            peak - before + a.bytes() <= bound ? "within" : "ABOVE", usage.ru_maxrss * 1024 / 1e6,
            reset ? "" : "; peak not reset, whole process");
        std::fflush(stdout);
        return t1.cpu_ms - t0.cpu_ms;
    }
    const bool exporting = !o.export_dir.empty();
    const Measurement m = measure(a, o.repetitions, exporting, o.threads, o.index_width);
    if (m.status != LUPREP_OK) {
        report.note(c, ("rejected by static pivoting: " + m.message).c_str());
        return -1;
    }
    std::string prefix;
    Case recorded = c;
    if (exporting) {
        prefix = o.export_dir + "/" + c.name;
        bool ok = write_arrays(prefix, a, m.perm);
        if (ok && export_mtx) {
            recorded.mtx_path = prefix + ".mtx";
            ok = write_matrix_market(recorded.mtx_path, a);
        }
        if (!ok) {
            std::fprintf(stderr, "pivot_bench: cannot write %s.*: %s\n", prefix.c_str(),
                         std::strerror(errno));
            std::exit(1);
        }
    }
    report.add(recorded, a, m, prefix);
    if (!m.hashes_agree) {
        std::fprintf(stderr, "pivot_bench: %s: the outputs differ between calls\n", c.name.c_str());
        std::exit(1);
    }
    return m.cpu_ms;
}

// Predicted time of one call on expected_nnz entries from the last two sizes measured: the
// observed growth exponent (at least 1, since no phase is sublinear) carried forward.
double predicted_ms(const std::vector<std::pair<double, double>> &history, double expected_nnz) {
    if (history.empty()) return 0;
    const auto [nnz, ms] = history.back();
    double exponent = 1;
    if (history.size() >= 2) {
        const auto [prev_nnz, prev_ms] = history[history.size() - 2];
        if (prev_ms > 0 && nnz > prev_nnz) {
            exponent = std::max(1.0, std::log(ms / prev_ms) / std::log(nnz / prev_nnz));
        }
    }
    return ms * std::pow(expected_nnz / nnz, exponent);
}

void run_generated(const Options &o, Report &report) {
    for (Family family : o.families) {
        std::vector<std::pair<double, double>> history;  // (nnz, median ms) per size measured
        for (int64_t n : o.sizes) {
            Case c{"generated", std::string(family_name(family)) + "_n" + std::to_string(n),
                   family_name(family), ""};
            const double expected_nnz = entries_per_row(family) * (double)n;
            if (expected_nnz > o.max_nnz) {
                report.note(c, "skipped: more entries than --max-nnz");
                continue;
            }
            if (predicted_ms(history, expected_nnz) > o.budget_seconds * 1000) {
                report.note(c, "skipped: one call would exceed --budget");
                continue;
            }
            const CsrArrays a = generate(family, n, o.seed);
            const double ms = run_case(o, report, c, a, true);
            if (ms > 0) history.emplace_back((double)a.nnz(), ms);
        }
    }
}

// Each file of the folder is read by the library's reader (before any timing), then timed like a
// generated matrix; the peer reads the same file. Files the reader or static pivoting refuses
// (empty or all-zero rows, structurally singular patterns) are listed with the reason.
void run_matrices(const Options &o, Report &report) {
    struct stat st;
    if (stat(o.matrices_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::printf("# no folder %s: real matrices skipped\n", o.matrices_dir.c_str());
        return;
    }
    for (const std::string &file : mtx_files(o.matrices_dir)) {
        const std::string path = o.matrices_dir + "/" + file;
        Case c{"file", file.substr(0, file.size() - 4), "real", path};
        CSRMatrix A{};
        luprep_error error;
        if (luprep_mm_read(path.c_str(), nullptr, &A, nullptr, &error) != LUPREP_OK) {
            report.note(c, (std::string("refused by the reader: ") + error.message).c_str());
            continue;
        }
        const CsrArrays a = luprep_test::copy_of(A);
        luprep_free_csr_matrix(&A);
        run_case(o, report, c, a, false);
    }
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parse_options(argc, argv);
    if (!o.export_dir.empty()) mkdir(o.export_dir.c_str(), 0777);  // may exist already
    Report report(o);
    if (o.run_generated) run_generated(o, report);
    if (o.run_matrices && !o.matrices_dir.empty()) run_matrices(o, report);
    return 0;
}
