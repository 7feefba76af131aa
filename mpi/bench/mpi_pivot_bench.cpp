// mpi_pivot_bench: luprep_mpi_pivot (gather to the root, static pivoting there, outputs back to
// every process) against luprep_pivot on the whole matrix on one process, on generated matrices.
//
//   mpirun -n P mpi_pivot_bench [--family a] [--threads T] [--reps R] [--whole] N...
//
// Process 0 generates each matrix (testing/generators.h), times luprep_pivot on it, and sends
// every process its block of the even cut; the distributed call is then timed between barriers
// (wall clock, the slowest process). One line per matrix and process count, with the FNV-1a hash
// of the four outputs as assembled on process 0: it must equal the single-process call's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <mpi.h>

#include <luprep/mpi.h>

#include "mpi_bench_common.h"
#include "testing/generators.h"
#include "testing/hash.h"

namespace {

using luprep_mpi_bench::Clock;
using luprep_mpi_bench::median;
using luprep_mpi_bench::ms_between_barriers;
using luprep_mpi_bench::ms_since;

// Chains the four arrays into one FNV-1a value: each call starts from the hash the previous one
// returned, so the order perm, iperm, r, c is part of the result and must be the same for both
// runs being compared. Each array is read as n * 8 raw bytes, so a scale factor that differs only
// in its last bit already changes the hash.
uint64_t hash_outputs(const int64_t *perm, const int64_t *iperm, const double *r, const double *c,
                      int64_t n) {
    uint64_t h = luprep_test::kFnv1aBasis;
    h = luprep_test::fnv1a(h, perm, (size_t)n * 8);
    h = luprep_test::fnv1a(h, iperm, (size_t)n * 8);
    h = luprep_test::fnv1a(h, r, (size_t)n * 8);
    return luprep_test::fnv1a(h, c, (size_t)n * 8);
}

}  // namespace

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::string family_name = "a";
    int threads = 1, reps = 3;
    bool whole = false;
    std::vector<int64_t> sizes;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--family" && k + 1 < argc) family_name = argv[++k];
        else if (a == "--threads" && k + 1 < argc) threads = std::atoi(argv[++k]);
        else if (a == "--reps" && k + 1 < argc) reps = std::atoi(argv[++k]);
        else if (a == "--whole") whole = true;
        else sizes.push_back(std::atoll(a.c_str()));
    }
    const luprep_test::Family family =
        luprep_mpi_bench::family_or_abort("mpi_pivot_bench", family_name, rank);
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = threads;
    for (int64_t n_asked : sizes) {
        // ---- the matrix on process 0, the single-process call, the blocks sent out ----
        luprep_test::CsrArrays m;
        // These three stay 0 on every process but 0, the only one that fills them and prints them.
        double single_ms = 0;
        uint64_t single_hash = 0;
        int64_t n = 0, nnz = 0;
        if (rank == 0) {
            m = luprep_test::generate(family, n_asked, 29);
            // The order is read back from the generated matrix, and everything after this uses it
            // instead of n_asked.
            n = m.n;
            nnz = m.nnz();
            const CSRMatrix S = m.view();
            std::vector<double> times;
            for (int r = 0; r < reps; ++r) {
                luprep_pivot_result res{};
                const Clock::time_point t = Clock::now();
                // The other processes are already heading for the broadcast of n, so a failure
                // here must end the whole job rather than just this process.
                if (luprep_pivot(&S, &options, &res, nullptr) != LUPREP_OK) MPI_Abort(MPI_COMM_WORLD, 1);
                // The time is taken before the hashing and the freeing, so neither counts towards
                // the call.
                times.push_back(ms_since(t));
                single_hash = hash_outputs(res.perm, res.iperm, res.row_scale, res.col_scale, n);
                luprep_free_pivot_result(&res);
            }
            // reps must be at least 1, because median reads the element at v.size() / 2. With an
            // even count it takes the upper of the two middle times: of 4 runs, the third fastest.
            single_ms = median(times);
        }
        MPI_Bcast(&n, 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
        // Running sums of the even cut: process r holds the rows first[r] up to but not including
        // first[r + 1], and first[size] is n. For n = 10 on 4 processes this gives 0, 2, 5, 7, 10.
        std::vector<int64_t> first((size_t)size + 1, 0);
        for (int r = 0; r < size; ++r) first[(size_t)r + 1] = first[(size_t)r] + luprep_mpi_even_rows(n, r, size);
        const int64_t rows = first[(size_t)rank + 1] - first[(size_t)rank];
        std::vector<int64_t> ptr((size_t)rows + 1), col;
        std::vector<double> val;
        if (rank == 0) {
            // Goes from the last process down to 0, so the block just sent is at the end of the
            // arrays and a resize to e cuts off exactly that block. In ascending order the same
            // resize would drop entries still to be sent.
            for (int r = size - 1; r >= 0; --r) {
                const int64_t f = first[(size_t)r], c = first[(size_t)r + 1] - f;
                const int64_t e = m.row_pointers[(size_t)f], k = m.row_pointers[(size_t)(f + c)] - e;
                // The c + 1 row pointers of the block, shifted to start at 0 because col and val
                // hold the block's own entries only. With row pointers 0, 3, 5, 9, 12 and a block
                // f = 2, c = 2: e = 5, k = 7 and p becomes 0, 4, 7.
                std::vector<int64_t> p(m.row_pointers.begin() + f, m.row_pointers.begin() + f + c + 1);
                for (int64_t &x : p) x -= e;
                // Process 0 copies its own block, since a blocking send to itself with no receive
                // posted could wait forever.
                if (r == 0) {
                    ptr = p;
                    col.assign(m.col_indices.begin() + e, m.col_indices.begin() + e + k);
                    val.assign(m.values.begin() + e, m.values.begin() + e + k);
                } else {
                    MPI_Send(p.data(), (int)(c + 1), MPI_INT64_T, r, 1, MPI_COMM_WORLD);
                    // The entry count goes ahead of the two arrays so that the receiver can size
                    // col and val first. Tags 1 to 4 and their order must match the receives
                    // below.
                    MPI_Send(&k, 1, MPI_INT64_T, r, 2, MPI_COMM_WORLD);
                    MPI_Send(m.col_indices.data() + e, (int)k, MPI_INT64_T, r, 3, MPI_COMM_WORLD);
                    MPI_Send(m.values.data() + e, (int)k, MPI_DOUBLE, r, 4, MPI_COMM_WORLD);
                }
                if (r > 0) {  // the generator's arrays shrink as blocks leave
                    m.col_indices.resize((size_t)e);
                    m.values.resize((size_t)e);
                }
            }
            m = luprep_test::CsrArrays{};
        } else {
            int64_t k = 0;
            // ptr already has its length here: both sides derive rows from the same broadcast n.
            MPI_Recv(ptr.data(), (int)(rows + 1), MPI_INT64_T, 0, 1, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            MPI_Recv(&k, 1, MPI_INT64_T, 0, 2, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            col.resize((size_t)k);
            val.resize((size_t)k);
            MPI_Recv(col.data(), (int)k, MPI_INT64_T, 0, 3, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            MPI_Recv(val.data(), (int)k, MPI_DOUBLE, 0, 4, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
        // The block only points into ptr, col and val, which must stay alive and unresized through
        // both timing loops. The vectors own the memory, so luprep_mpi_free_block must not be
        // called on it.
        luprep_mpi_block block{n, first[(size_t)rank], rows, ptr.data(), col.data(), val.data()};
        // ---- the distributed call ----
        std::vector<double> times;
        uint64_t hash = 0;
        double root_pivot_ms = 0;
        for (int r = 0; r < reps; ++r) {
            luprep_mpi_pivot_result res{};
            int status = LUPREP_OK;
            times.push_back(ms_between_barriers([&] {
                status = luprep_mpi_pivot(&block, 0, LUPREP_MPI_WHOLE, &options, MPI_COMM_WORLD, &res,
                                          nullptr);
            }));
            if (status != LUPREP_OK) MPI_Abort(MPI_COMM_WORLD, 1);
            // In whole mode each process reads n elements from every output, but only process 0's
            // hash is printed. It has to run before the result is freed.
            hash = hash_outputs(res.perm, res.iperm, res.row_scale, res.col_scale, n);
            // Overwritten on each repetition, so the line shows the sum of the four stages from
            // the last run, not a median.
            root_pivot_ms = res.stats.cost_transform_ms + res.stats.initial_matching_ms +
                            res.stats.augmenting_paths_ms + res.stats.final_phase_ms;
            luprep_mpi_free_pivot_result(&res);
        }
        // The part mode once, for its time.
        std::vector<double> part_times;
        if (!whole) {
            for (int r = 0; r < reps; ++r) {
                luprep_mpi_pivot_result res{};
                part_times.push_back(ms_between_barriers(
                    [&] { luprep_mpi_pivot(&block, 0, 0, &options, MPI_COMM_WORLD, &res, nullptr); }));
                luprep_mpi_free_pivot_result(&res);
            }
        }
        // Only process 0 has a nonzero nnz, so the maximum is its own value. The call is
        // collective and has to stay outside the rank test below; MPI_IN_PLACE is allowed at the
        // root only.
        MPI_Reduce(rank == 0 ? MPI_IN_PLACE : &nnz, &nnz, 1, MPI_INT64_T, MPI_MAX, 0, MPI_COMM_WORLD);
        // The overhead uses the part times when they were taken and the whole times under --whole:
        // a 50 ms median against 40 ms for the single process prints 1.25x.
        if (rank == 0)
            std::printf("family=%s n=%lld nnz=%lld processes=%d threads=%d single_ms=%.1f "
                        "mpi_whole_ms=%.1f mpi_part_ms=%.1f root_pivot_cpu_ms=%.1f "
                        "overhead=%.2fx hash=%016llx same=%s\n",
                        family_name.c_str(), (long long)n, (long long)nnz, size, threads,
                        single_ms, median(times), part_times.empty() ? 0.0 : median(part_times),
                        root_pivot_ms, median(part_times.empty() ? times : part_times) / single_ms,
                        (unsigned long long)hash, hash == single_hash ? "yes" : "NO");
        std::fflush(stdout);
    }
    MPI_Finalize();
    return 0;
}
