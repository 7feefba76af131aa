// structure_bench: the structure module's maximum matching and block triangular form against
// one pass that counts the entries of each column of the same pattern (the floor), on layered
// ladders, pipeline-network Jacobians, random patterns, grids and Matrix Market files.
//
//   structure_bench [--reps K] [--tiny] [--dump DIR] [--csv FILE] [FILE.mtx | DIR]...
//
// One line per pattern and call: the median wall-clock time of K calls (each preceded by the
// floor pass, so that both find the pattern equally warm), the ratio to the floor's median, and
// an FNV-1a hash of the outputs (row_match for the matching; p, q, r, s, rr, cc for the form),
// which must not change when the code gets faster. --dump writes each generated pattern as a
// Matrix Market pattern file, for the SciPy side-by-side run (bench/structure_peer.py).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <luprep/luprep.h>

#include "testing/generators.h"
#include "testing/hash.h"
#include "testing/matrix_files.h"
#include "testing/structure_families.h"

namespace {

using luprep_test::Pattern;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: with 4 samples, index 2, the third smallest. An empty vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The floor: one pass over the column indices counting the entries of each column.
int64_t count_columns(const Pattern &p, std::vector<int64_t> &counts) {
    // Clearing is part of the timed floor. The counts vector must cover every column index in
    // p.ci, since the increments below are unchecked; time_pattern sizes it to p.n.
    std::fill(counts.begin(), counts.end(), 0);
    const int64_t *ci = p.ci.data();
    for (int64_t q = 0, end = p.nnz(); q < end; ++q) ++counts[(size_t)ci[q]];
    // Returning one count gives the caller a value that depends on the pass; a pattern without
    // columns has none to return.
    return counts.empty() ? 0 : counts[0];
}

// Continues from the state h, so chained calls hash several arrays as if they lay end to end. The
// bytes are taken as stored in memory, so the result depends on the machine's byte order.
uint64_t hash_words(uint64_t h, const int64_t *words, int64_t count) {
    return luprep_test::fnv1a(h, words, (size_t)count * sizeof(int64_t));
}

// Times are medians over the repetitions; rank, blocks and the two hashes are those of the last
// repetition.
struct Timing {
    double floor_ms = 0, matching_ms = 0, form_ms = 0;
    int64_t rank = 0, blocks = 0;
    uint64_t matching_hash = 0, form_hash = 0;
};

// Needs reps of at least 1: with none, the medians, counts and hashes would all stay 0.
Timing time_pattern(const Pattern &p, int reps) {
    const CSRMatrix A = p.view();
    std::vector<int64_t> counts((size_t)p.n);
    std::vector<double> floor_ms, matching_ms, form_ms;
    Timing t;
    // Volatile, so the compiler must carry out each update and cannot discard the floor passes as
    // unused work.
    volatile int64_t keep = 0;
    for (int k = 0; k < reps; ++k) {
        Clock::time_point start = Clock::now();
        keep = keep + count_columns(p, counts);
        floor_ms.push_back(ms_since(start));

        // Each repetition starts from an empty result and frees it before the next, so memory does
        // not grow with reps. Hashing and freeing come after the clock is read and are not part of
        // the time.
        luprep_matching mt{};
        start = Clock::now();
        if (luprep_maximum_matching(&A, nullptr, &mt, nullptr) != LUPREP_OK) std::abort();
        matching_ms.push_back(ms_since(start));
        t.rank = mt.size;
        t.matching_hash = hash_words(luprep_test::kFnv1aBasis, mt.row_match, mt.num_row);
        luprep_free_matching(&mt);

        // This second pass is not timed: it only brings the pattern back into the caches after the
        // matching and its hashing. The floor's samples all come from the pass before the
        // matching.
        keep = keep + count_columns(p, counts);
        luprep_block_triangular f{};
        start = Clock::now();
        if (luprep_block_triangular_form(&A, nullptr, &f, nullptr) != LUPREP_OK) std::abort();
        form_ms.push_back(ms_since(start));
        // The order p, q, r, s, rr, cc is part of the hash, so changing it changes every recorded
        // value. r and s hold one boundary more than there are blocks: 3 blocks give 4 words from
        // each.
        uint64_t h = hash_words(luprep_test::kFnv1aBasis, f.p, f.num_row);
        h = hash_words(h, f.q, f.num_col);
        h = hash_words(h, f.r, f.num_blocks + 1);
        h = hash_words(h, f.s, f.num_blocks + 1);
        h = hash_words(h, f.rr, 5);
        t.form_hash = hash_words(h, f.cc, 5);
        t.blocks = f.num_blocks;
        luprep_free_block_triangular(&f);
    }
    t.floor_ms = median(floor_ms);
    t.matching_ms = median(matching_ms);
    t.form_ms = median(form_ms);
    return t;
}

// Returns false if the file cannot be opened or if closing it fails; fclose writes out what is
// still buffered, so a full disk can show up only there.
bool write_pattern(const std::string &path, const Pattern &p) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    // Four percent signs in the format print the two that open a Matrix Market banner.
    std::fprintf(f, "%%%%MatrixMarket matrix coordinate pattern general\n%lld %lld %lld\n",
                 (long long)p.m, (long long)p.n, (long long)p.nnz());
    // Matrix Market counts from 1, so row 0, column 0 is written as "1 1". Entries come out in row
    // order, without values.
    for (int64_t i = 0; i < p.m; ++i)
        for (int64_t q = p.rp[(size_t)i]; q < p.rp[(size_t)i + 1]; ++q)
            std::fprintf(f, "%lld %lld\n", (long long)i + 1, (long long)p.ci[(size_t)q] + 1);
    return std::fclose(f) == 0;
}

// Copies all three arrays, so the source matrix may be freed or go out of scope afterwards.
Pattern from_csr(const CSRMatrix &A) {
    Pattern p;
    p.n = A.num_col;
    p.m = A.num_row;
    p.rp.assign(A.row_pointers, A.row_pointers + A.num_row + 1);
    p.ci.assign(A.col_indices, A.col_indices + A.nnz);
    p.values.assign(A.csr_values, A.csr_values + A.nnz);
    return p;
}

Pattern grid_pattern(int64_t k) {
    const luprep_test::CsrArrays a = luprep_test::grid(k, 2, 1);
    return from_csr(a.view());
}

struct Named {
    std::string family, name;
    Pattern pattern;
};

// A ratio above 1 means slower than its reference: a floor of 2 ms and a matching of 5 ms print
// 2.50x.
void report(std::FILE *csv, const Named &x, const Timing &t) {
    const Pattern &p = x.pattern;
    std::printf("%-10s %-24s %9lld x %-9lld %10lld entries  floor %9.3f ms  matching %9.3f ms "
                "(%5.2fx)  form %9.3f ms (%5.2fx, %5.2fx the matching)  rank %lld  blocks %lld  "
                "hash %016llx %016llx\n",
                x.family.c_str(), x.name.c_str(), (long long)p.m, (long long)p.n,
                (long long)p.nnz(), t.floor_ms, t.matching_ms, t.matching_ms / t.floor_ms,
                t.form_ms, t.form_ms / t.floor_ms, t.form_ms / t.matching_ms, (long long)t.rank,
                (long long)t.blocks, (unsigned long long)t.matching_hash,
                (unsigned long long)t.form_hash);
    // Shows each line as soon as it is known, even through a pipe, and keeps it if a later pattern
    // aborts the run.
    std::fflush(stdout);
    // The field order must match the header that main writes. Ratios are left out, as they follow
    // from the times.
    if (csv)
        std::fprintf(csv, "%s,%s,%lld,%lld,%lld,%.6f,%.6f,%.6f,%lld,%lld,%016llx,%016llx\n",
                     x.family.c_str(), x.name.c_str(), (long long)p.m, (long long)p.n,
                     (long long)p.nnz(), t.floor_ms, t.matching_ms, t.form_ms, (long long)t.rank,
                     (long long)t.blocks, (unsigned long long)t.matching_hash,
                     (unsigned long long)t.form_hash);
}

// Builds the whole list before anything is timed, so all patterns are in memory together. Names
// also serve as file names under --dump, so they must be distinct and free of slashes.
std::vector<Named> generated(bool tiny) {
    std::vector<Named> out;
    const std::vector<int64_t> depths = tiny ? std::vector<int64_t>{10, 100}
                                             : std::vector<int64_t>{10, 44, 100, 1000, 10000};
    for (const int64_t d : depths)
        out.push_back({"ladder", "ladder_" + std::to_string(d), luprep_test::ladder(d)});
    const std::vector<int64_t> nodes =
        tiny ? std::vector<int64_t>{500} : std::vector<int64_t>{500, 7616, 100000, 1000000};
    // The second argument is an eighth of k, rounded down and at least 1: 500 gives 62, 7616 gives
    // 952.
    for (const int64_t k : nodes)
        out.push_back({"pipeline", "pipeline_" + std::to_string(k),
                       luprep_test::pipeline(k, std::max<int64_t>(k / 8, 1), 5)});
    if (!tiny) {
        out.push_back({"random", "random_200000x5",
                       luprep_test::random_pattern(200000, 200000, 5, 7)});
        out.push_back({"random", "random_330000x3",
                       luprep_test::random_pattern(330000, 330000, 3, 8)});
        out.push_back({"grid", "grid_300", grid_pattern(300)});
        out.push_back({"grid", "grid_1000", grid_pattern(1000)});
    } else {
        out.push_back({"random", "random_2000x3", luprep_test::random_pattern(2000, 2000, 3, 8)});
        out.push_back({"grid", "grid_30", grid_pattern(30)});
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    int reps = 5;
    bool tiny = false;
    std::string dump, csv_path;
    std::vector<std::string> inputs;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--reps" && k + 1 < argc) {
            // atoi yields 0 for text that is not a number, so "--reps 0" and "--reps x" both run
            // one repetition.
            reps = std::max(1, std::atoi(argv[++k]));
        } else if (a == "--tiny") {
            tiny = true;
        } else if (a == "--dump" && k + 1 < argc) {
            dump = argv[++k];
        } else if (a == "--csv" && k + 1 < argc) {
            csv_path = argv[++k];
        } else if (a == "--help") {
            std::printf("usage: structure_bench [--reps K] [--tiny] [--dump DIR] [--csv FILE] "
                        "[FILE.mtx | DIR]...\n");
            return 0;
        } else {
            inputs.push_back(a);
        }
    }
    std::FILE *csv = csv_path.empty() ? nullptr : std::fopen(csv_path.c_str(), "w");
    if (csv)
        std::fprintf(csv, "family,name,rows,columns,entries,floor_ms,matching_ms,form_ms,rank,"
                          "blocks,matching_hash,form_hash\n");
    // The result is ignored because the directory may already exist; if it could not be made, the
    // first write_pattern fails and ends the run.
    if (!dump.empty()) mkdir(dump.c_str(), 0755);
    for (const Named &x : generated(tiny)) {
        report(csv, x, time_pattern(x.pattern, reps));
        // Written after the timing, so that file output does not disturb the measurement of the
        // same pattern.
        if (!dump.empty() && !write_pattern(dump + "/" + x.name + ".mtx", x.pattern)) {
            std::fprintf(stderr, "structure_bench: cannot write %s/%s.mtx\n", dump.c_str(),
                         x.name.c_str());
            return 1;
        }
    }
    for (const std::string &input : inputs) {
        struct stat st;
        std::vector<std::string> files;
        // Only a directory is expanded. Any other path, even a missing one, goes to the reader,
        // which reports it.
        if (stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const std::string &name : luprep_test::mtx_files(input))
                files.push_back(input + "/" + name);
        } else {
            files.push_back(input);
        }
        for (const std::string &file : files) {
            CSRMatrix A{};
            luprep_error e;
            // An unreadable file is skipped and leaves the exit status at 0, so one bad file does
            // not stop a directory run.
            if (luprep_mm_read(file.c_str(), nullptr, &A, nullptr, &e) != LUPREP_OK) {
                std::fprintf(stderr, "structure_bench: %s: %s (skipped)\n", file.c_str(),
                             e.message);
                continue;
            }
            // Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole
            // string; "a/b.mtx" gives "b.mtx".
            Named x{"real", file.substr(file.rfind('/') + 1), from_csr(A)};
            // x.pattern has its own copy by now, so the reader's arrays need not stay allocated
            // during the timing.
            luprep_free_csr_matrix(&A);
            report(csv, x, time_pattern(x.pattern, reps));
        }
    }
    if (csv) std::fclose(csv);
    return 0;
}
