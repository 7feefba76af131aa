// What the MPI benchmarks share: the family named on the command line, wall-clock times taken
// between barriers (the slowest process decides), and the median of the repetitions.
#ifndef LUPREP_MPI_BENCH_COMMON_H
#define LUPREP_MPI_BENCH_COMMON_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <mpi.h>

#include "testing/generators.h"

namespace luprep_mpi_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The generated family called `name`; an unknown name ends every process, with one line from
// process 0.
inline luprep_test::Family family_or_abort(const char *program, const std::string &name, int rank) {
    luprep_test::Family family;
    if (!luprep_test::parse_family(name, &family)) {
        if (rank == 0) std::fprintf(stderr, "%s: unknown family %s\n", program, name.c_str());
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    return family;
}

// The wall time of call() on every process of the world, from a barrier to a barrier.
template <class Call>
double ms_between_barriers(Call &&call) {
    MPI_Barrier(MPI_COMM_WORLD);
    const Clock::time_point t = Clock::now();
    call();
    MPI_Barrier(MPI_COMM_WORLD);
    return ms_since(t);
}

}  // namespace luprep_mpi_bench

#endif  // LUPREP_MPI_BENCH_COMMON_H
