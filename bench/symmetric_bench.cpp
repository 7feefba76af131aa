// symmetric_bench: what the symmetric form costs on top of static pivoting, and what it gives.
//
//   symmetric_bench [--reps R] [--threads T] [--fast] [--tiny] [FILE.mtx ...]
//
// Generated part: benchmark families made symmetric (testing/symmetric_matrices.h) at 1e6 stored
// entries or more; for each, the median wall time of luprep_pivot and of luprep_symmetric_pivot
// over R repetitions (default 7; --fast skips the two families whose searches take seconds), their
// difference (the symmetry check, the factors and the pivots) in milliseconds and in percent of
// static pivoting, and whether perm is the same bits. The "reversed" line stores every row in
// decreasing column order (the symmetry check then finds mirrors in rows longer than 16 by the
// transpose way instead of bisection).
//
// File part: for each Matrix Market file given, the status, the largest scaled entry
// max |d_i a_ij d_j| minus 1, the smallest scaled matched entry minus 1 (0 up to rounding when
// the matching is complete), and the pivot counts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <luprep/luprep.h>

#include "testing/generators.h"
#include "testing/symmetric_matrices.h"

namespace {

using luprep_test::CsrArrays;
using luprep_test::Family;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time of the process (every thread) since `start`, in milliseconds.
double cpu_ms_since(std::clock_t start) {
    return (double)(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Largest scaled entry, and smallest scaled matched entry (matched rows only).
void scaled_extremes(const CSRMatrix &S, const luprep_symmetric_result &r, double *largest,
                     double *smallest_matched) {
    *largest = 0;
    *smallest_matched = HUGE_VAL;
    for (int64_t i = 0; i < S.num_row; ++i) {
        for (int64_t p = S.row_pointers[i]; p < S.row_pointers[i + 1]; ++p) {
            const int64_t j = S.col_indices[p];
            const double s = r.scale[i] * std::fabs(S.csr_values[p]) * r.scale[j];
            *largest = std::max(*largest, s);
            if (r.pivot.perm[i] == j) *smallest_matched = std::min(*smallest_matched, s);
        }
    }
}

struct Case {
    const char *name;
    CsrArrays matrix;
    bool slow;  // static pivoting takes seconds: at most 3 repetitions
};

void time_case(const Case &c, int reps, const luprep_options &options) {
    const CSRMatrix S = c.matrix.view();
    std::vector<double> pivot_ms, symmetric_ms, extra_ms, extra_cpu_ms;
    bool same_perm = true;
    luprep_symmetric_result r{};
    for (int k = 0; k < reps; ++k) {
        luprep_pivot_result p{};
        luprep_error error;
        double t0 = now_ms();
        std::clock_t c0 = std::clock();
        if (luprep_pivot(&S, &options, &p, &error) != LUPREP_OK) {
            std::printf("%s: static pivoting failed: %s\n", c.name, error.message);
            return;
        }
        pivot_ms.push_back(now_ms() - t0);
        const double pivot_cpu = cpu_ms_since(c0);
        luprep_free_symmetric_result(&r);
        t0 = now_ms();
        c0 = std::clock();
        if (luprep_symmetric_pivot(&S, &options, &r, &error) != LUPREP_OK) {
            std::printf("%s: symmetric form failed: %s\n", c.name, error.message);
            luprep_free_pivot_result(&p);
            return;
        }
        symmetric_ms.push_back(now_ms() - t0);
        extra_ms.push_back(symmetric_ms.back() - pivot_ms.back());
        extra_cpu_ms.push_back(cpu_ms_since(c0) - pivot_cpu);
        same_perm = same_perm && std::memcmp(p.perm, r.pivot.perm, (size_t)S.num_row * 8) == 0;
        luprep_free_pivot_result(&p);
    }
    double largest, smallest;
    scaled_extremes(S, r, &largest, &smallest);
    const double a = median(pivot_ms), b = median(symmetric_ms), extra = median(extra_ms);
    std::printf("%-20s %8ld %9ld %9.2f %9.2f %8.2f %6.1f%% %8.2f %8ld %8ld %10.3g %5s\n", c.name,
                (long)S.num_row, (long)S.nnz, a, b, extra, 100 * extra / a, median(extra_cpu_ms),
                (long)r.num_1x1, (long)r.num_2x2, largest - 1, same_perm ? "yes" : "NO");
    luprep_free_symmetric_result(&r);
}

CsrArrays rows_reversed(CsrArrays m) {
    for (int64_t i = 0; i < m.n; ++i) {
        const auto b = (size_t)m.row_pointers[i], e = (size_t)m.row_pointers[i + 1];
        std::reverse(m.col_indices.begin() + b, m.col_indices.begin() + e);
        std::reverse(m.values.begin() + b, m.values.begin() + e);
    }
    return m;
}

void check_file(const char *path, const luprep_options &options) {
    CSRMatrix A{};
    luprep_mm_info info{};
    luprep_error read_error;
    if (luprep_mm_read(path, nullptr, &A, &info, &read_error) != LUPREP_OK) {
        std::printf("%s: %s\n", path, read_error.message);
        return;
    }
    const char *name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
    luprep_symmetric_result r{};
    luprep_error error;
    const double t0 = now_ms();
    const int status = luprep_symmetric_pivot(&A, &options, &r, &error);
    const double ms = now_ms() - t0;
    if (status != LUPREP_OK) {
        std::printf("%-18s %-15s %7ld %8ld  %s\n", name, info.symmetry, (long)A.num_row,
                    (long)A.nnz, error.message);
    } else {
        double largest, smallest;
        scaled_extremes(A, r, &largest, &smallest);
        std::printf("%-18s %-15s %7ld %8ld %7ld %10.3g %10.3g %7ld %7ld %8.2f\n", name,
                    info.symmetry, (long)A.num_row, (long)A.nnz, (long)r.pivot.matched, largest - 1,
                    smallest - 1, (long)r.num_1x1, (long)r.num_2x2, ms);
    }
    luprep_free_symmetric_result(&r);
    luprep_free_csr_matrix(&A);
}

}  // namespace

int main(int argc, char **argv) {
    int reps = 7;
    bool tiny = false, fast_only = false;
    luprep_options options{};
    options.size = sizeof options;
    std::vector<const char *> files;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--reps" && k + 1 < argc) {
            reps = std::max(1, std::atoi(argv[++k]));
        } else if (arg == "--threads" && k + 1 < argc) {
            options.num_threads = std::atoi(argv[++k]);
        } else if (arg == "--fast") {
            fast_only = true;
        } else if (arg == "--tiny") {
            tiny = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf(
                "usage: symmetric_bench [--reps R] [--threads T] [--fast] [--tiny] [FILE.mtx "
                "...]\n");
            return 0;
        } else {
            files.push_back(argv[k]);
        }
    }

    const int64_t scale = tiny ? 100 : 1;
    // Families where static pivoting is quick come first: there the derivation weighs most. The
    // circuit core (without its dense rows and columns, which made symmetric would be dense
    // rows and columns at once) and wide_range have no or few diagonal entries, so almost every
    // pivot is a 2x2 one; their long augmenting searches make static pivoting slow, and they run
    // at most 3 times.
    std::vector<Case> cases;
    const auto add = [&](const char *name, CsrArrays m, bool slow) {
        cases.push_back({name, std::move(m), slow});
    };
    using luprep_test::generate;
    using luprep_test::symmetrize;
    add("dominant", symmetrize(generate(Family::dominant_diagonal, 150000 / scale, 1), false),
        false);
    add("grid2d", symmetrize(generate(Family::grid2d, 250000 / scale, 1), false), false);
    add("grid3d", symmetrize(generate(Family::grid3d, 200000 / scale, 1), false), false);
    add("grid3d skew", symmetrize(generate(Family::grid3d, 200000 / scale, 2), true), false);
    add("grid3d reversed", rows_reversed(cases[2].matrix), false);
    add("circuit core", symmetrize(luprep_test::circuit(300000 / scale, 0, 1), false), true);
    add("wide_range skew", symmetrize(generate(Family::wide_range, 150000 / scale, 1), true), true);

    std::printf("threads %d (0 = automatic), median wall time of %d repetitions\n",
                options.num_threads, reps);
    std::printf("%-20s %8s %9s %9s %9s %8s %7s %8s %8s %8s %10s %5s\n", "matrix", "n", "nnz",
                "pivot_ms", "symm_ms", "extra_ms", "extra", "extra_cpu", "1x1", "2x2", "max-1",
                "perm=");
    for (const Case &c : cases) {
        if (!(c.slow && fast_only)) time_case(c, c.slow ? std::min(reps, 3) : reps, options);
    }

    if (!files.empty()) {
        std::printf("\n%-18s %-15s %7s %8s %7s %10s %10s %7s %7s %8s\n", "file", "banner", "n",
                    "nnz", "matched", "max-1", "minmatch-1", "1x1", "2x2", "ms");
        for (const char *path : files) check_file(path, options);
    }
    return 0;
}
