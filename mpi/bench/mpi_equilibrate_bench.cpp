// mpi_equilibrate_bench: strong scaling of luprep_mpi_equilibrate against luprep_equilibrate on
// one process, on generated matrices.
//
//   mpirun -n P mpi_equilibrate_bench [--family c3] [--norm max|one] [--steps S] [--reps R] N...
//
// Every process generates the matrix (the same seed) and keeps its rows of the even cut; process
// 0 also times luprep_equilibrate on the whole matrix (one thread). The distributed call is timed
// between barriers (wall clock, the slowest process), the tolerance 0 given as the smallest
// positive double so that every run makes exactly S steps. One line per matrix and process
// count, with the FNV-1a hash of the factors gathered on process 0 (it must equal the
// single-process call's).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <mpi.h>

#include <luprep/mpi.h>
#include <luprep/scaling.h>

#include "mpi_bench_common.h"
#include "testing/generators.h"
#include "testing/hash.h"

using luprep_mpi_bench::Clock;
using luprep_mpi_bench::median;
using luprep_mpi_bench::ms_between_barriers;
using luprep_mpi_bench::ms_since;

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::string family_name = "c3", norm_name = "max";
    int steps = 20, reps = 3;
    std::vector<int64_t> sizes;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--family" && k + 1 < argc) family_name = argv[++k];
        else if (a == "--norm" && k + 1 < argc) norm_name = argv[++k];
        else if (a == "--steps" && k + 1 < argc) steps = std::atoi(argv[++k]);
        else if (a == "--reps" && k + 1 < argc) reps = std::atoi(argv[++k]);
        else sizes.push_back(std::atoll(a.c_str()));
    }
    const luprep_test::Family family =
        luprep_mpi_bench::family_or_abort("mpi_equilibrate_bench", family_name, rank);
    luprep_scaling_params p{};
    p.size = sizeof p;
    p.norm = norm_name == "one" ? LUPREP_NORM_ONE : LUPREP_NORM_MAX;
    p.max_steps = steps;
    p.tol = 4.9e-324;  // never reached: every run makes `steps` steps
    luprep_options one{};
    one.size = sizeof one;
    one.num_threads = 1;
    for (int64_t n_asked : sizes) {
        const luprep_test::CsrArrays m = luprep_test::generate(family, n_asked, 29);
        const int64_t n = m.n;
        double single_ms = 0;
        uint64_t single_hash = 0;
        if (rank == 0) {
            std::vector<double> times;
            const CSRMatrix S = m.view();
            for (int r = 0; r < reps; ++r) {
                luprep_scaling_result res{};
                const Clock::time_point t = Clock::now();
                luprep_equilibrate(&S, &p, &one, &res, nullptr);
                times.push_back(ms_since(t));
                single_hash = luprep_test::fnv1a(luprep_test::kFnv1aBasis, res.row_scale,
                                                 (size_t)n * 8);
                single_hash = luprep_test::fnv1a(single_hash, res.col_scale, (size_t)n * 8);
                luprep_free_scaling_result(&res);
            }
            single_ms = median(times);
        }
        int64_t first = 0;
        for (int r = 0; r < rank; ++r) first += luprep_mpi_even_rows(n, r, size);
        const int64_t rows = luprep_mpi_even_rows(n, rank, size);
        luprep_mpi_block block{n, first, rows, const_cast<int64_t *>(m.row_pointers.data()) + first,
                               const_cast<int64_t *>(m.col_indices.data()),
                               const_cast<double *>(m.values.data())};
        std::vector<double> times;
        std::vector<double> row_all, col_all;
        for (int r = 0; r < reps; ++r) {
            luprep_mpi_scaling_result res{};
            times.push_back(ms_between_barriers(
                [&] { luprep_mpi_equilibrate(&block, &p, &one, MPI_COMM_WORLD, &res, nullptr); }));
            std::vector<int> counts((size_t)size), displs((size_t)size);
            for (int q = 0, at = 0; q < size; ++q) {
                counts[(size_t)q] = (int)luprep_mpi_even_rows(n, q, size);
                displs[(size_t)q] = at;
                at += counts[(size_t)q];
            }
            row_all.resize((size_t)n);
            col_all.resize((size_t)n);
            MPI_Gatherv(res.row_scale, (int)rows, MPI_DOUBLE, row_all.data(), counts.data(),
                        displs.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
            MPI_Gatherv(res.col_scale, (int)rows, MPI_DOUBLE, col_all.data(), counts.data(),
                        displs.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
            luprep_mpi_free_scaling_result(&res);
        }
        if (rank == 0) {
            uint64_t h = luprep_test::fnv1a(luprep_test::kFnv1aBasis, row_all.data(), (size_t)n * 8);
            h = luprep_test::fnv1a(h, col_all.data(), (size_t)n * 8);
            const double mpi_ms = median(times);
            std::printf("family=%s norm=%s n=%lld nnz=%lld steps=%d processes=%d single_ms=%.1f "
                        "mpi_ms=%.1f speedup=%.2fx hash=%016llx same=%s\n",
                        family_name.c_str(), norm_name.c_str(), (long long)n,
                        (long long)m.nnz(), steps, size, single_ms, mpi_ms, single_ms / mpi_ms,
                        (unsigned long long)h, h == single_hash ? "yes" : "NO");
            std::fflush(stdout);
        }
    }
    MPI_Finalize();
    return 0;
}
