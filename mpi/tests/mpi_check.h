// The small harness of the MPI tests: checks that count failures per process, the agreement of
// all processes on a verdict, and the cuts of a matrix into row blocks.
#ifndef LUPREP_MPI_TESTS_MPI_CHECK_H
#define LUPREP_MPI_TESTS_MPI_CHECK_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <mpi.h>

#include <luprep/mpi.h>

#include "testing/generators.h"

namespace mpi_test {

inline int g_failures = 0;
inline std::string g_case;  // the case being run, named in failure lines

inline int rank_of(MPI_Comm comm = MPI_COMM_WORLD) {
    int r = 0;
    MPI_Comm_rank(comm, &r);
    return r;
}
inline int size_of(MPI_Comm comm = MPI_COMM_WORLD) {
    int s = 0;
    MPI_Comm_size(comm, &s);
    return s;
}

#define MPI_CHECK(cond)                                                                        \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            ++mpi_test::g_failures;                                                            \
            std::fprintf(stderr, "rank %d: %s: %s:%d: check failed: %s\n", mpi_test::rank_of(), \
                         mpi_test::g_case.c_str(), __FILE__, __LINE__, #cond);                  \
        }                                                                                      \
    } while (0)

template <typename T>
bool same_bits(const T *a, const T *b, int64_t count) {
    return count == 0 || std::memcmp(a, b, (size_t)count * sizeof(T)) == 0;
}

// Whether every process holds the same status, indices, line and message as rank 0.
inline bool same_on_all(const luprep_error &e, int status) {
    struct Key {
        int status;
        int64_t row, col, position, line;
        char message[512];
    } mine{}, first{};
    mine.status = status;
    mine.row = e.row;
    mine.col = e.col;
    mine.position = e.position;
    mine.line = e.line;
    std::snprintf(mine.message, sizeof mine.message, "%s", e.message);
    first = mine;
    MPI_Bcast(&first, (int)sizeof first, MPI_BYTE, 0, MPI_COMM_WORLD);
    int same = std::memcmp(&first, &mine, sizeof mine) == 0 && status == e.status, all = 0;
    MPI_Allreduce(&same, &all, 1, MPI_INT, MPI_LAND, MPI_COMM_WORLD);
    return all != 0;
}

// An owning copy of a record's arrays.
inline luprep_test::CsrArrays copy_of(const CSRMatrix &A) {
    luprep_test::CsrArrays a;
    a.n = A.num_row;
    a.row_pointers.assign(A.row_pointers, A.row_pointers + A.num_row + 1);
    a.col_indices.assign(A.col_indices, A.col_indices + A.nnz);
    a.values.assign(A.csr_values, A.csr_values + A.nnz);
    return a;
}

// How a matrix's rows are cut into the processes' blocks.
enum class Cut {
    even,       // luprep_mpi_even_rows
    uneven,     // random sizes from a seed
    empty,      // every other process holds nothing (rank 0 among them)
    reversed,   // even sizes, rank r holding the block of rank size-1-r
    one_holds,  // the last process holds everything
};
constexpr Cut kAllCuts[] = {Cut::even, Cut::uneven, Cut::empty, Cut::reversed, Cut::one_holds};
inline const char *cut_name(Cut c) {
    const char *names[] = {"even", "uneven", "empty", "reversed", "one_holds"};
    return names[(int)c];
}

// First row and row count of every rank's block for the cut (the same on every process).
inline std::vector<std::pair<int64_t, int64_t>> cut_rows(Cut cut, int64_t n, int size,
                                                         uint64_t seed) {
    std::vector<int64_t> rows((size_t)size, 0);
    switch (cut) {
        case Cut::even:
        case Cut::reversed:
            for (int r = 0; r < size; ++r) rows[(size_t)r] = luprep_mpi_even_rows(n, r, size);
            break;
        case Cut::uneven: {
            uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
            std::vector<uint64_t> w((size_t)size);
            uint64_t total = 0;
            for (int r = 0; r < size; ++r) {
                s ^= s << 13, s ^= s >> 7, s ^= s << 17;
                w[(size_t)r] = 1 + s % 10;
                total += w[(size_t)r];
            }
            int64_t given = 0;
            for (int r = 0; r + 1 < size; ++r) {
                rows[(size_t)r] = (int64_t)((uint64_t)n * w[(size_t)r] / total);
                given += rows[(size_t)r];
            }
            rows[(size_t)size - 1] = n - given;
            break;
        }
        case Cut::empty: {
            int holders = size / 2;  // the odd ranks
            if (holders == 0) {
                rows[0] = n;
                break;
            }
            for (int k = 0; k < holders; ++k)
                rows[(size_t)(2 * k + 1)] = luprep_mpi_even_rows(n, k, holders);
            break;
        }
        case Cut::one_holds:
            rows[(size_t)size - 1] = n;
            break;
    }
    std::vector<std::pair<int64_t, int64_t>> blocks((size_t)size);
    int64_t first = 0;
    for (int k = 0; k < size; ++k) {
        const int r = cut == Cut::reversed ? size - 1 - k : k;
        blocks[(size_t)r] = {first, rows[(size_t)r]};
        first += rows[(size_t)r];
    }
    return blocks;
}

// This process's block of the matrix, copied: its row pointers start at `start` and the
// entry arrays hold `start` unused elements in front, to show that blocks need not start at 0.
struct LocalBlock {
    std::vector<int64_t> row_pointers, col_indices;
    std::vector<double> values;
    luprep_mpi_block block{};
};
inline void take_block(const luprep_test::CsrArrays &m, int64_t first, int64_t count,
                       int64_t start, LocalBlock &b) {
    b.row_pointers.assign((size_t)count + 1, 0);
    const int64_t base = m.row_pointers[(size_t)first];
    const int64_t end = m.row_pointers[(size_t)(first + count)];
    for (int64_t i = 0; i <= count; ++i)
        b.row_pointers[(size_t)i] = m.row_pointers[(size_t)(first + i)] - base + start;
    b.col_indices.assign((size_t)start, -7);
    b.values.assign((size_t)start, -7.0);
    b.col_indices.insert(b.col_indices.end(), m.col_indices.begin() + base,
                         m.col_indices.begin() + end);
    b.values.insert(b.values.end(), m.values.begin() + base, m.values.begin() + end);
    b.block.n = m.n;
    b.block.first_row = first;
    b.block.num_rows = count;
    b.block.row_pointers = b.row_pointers.data();
    b.block.col_indices = b.col_indices.data();
    b.block.values = b.values.data();
}

// Summary on rank 0; the exit status of the program.
inline int finish(const char *program) {
    int total = 0;
    MPI_Allreduce(&g_failures, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (rank_of() == 0)
        std::printf("%s on %d processes: %s (%d failed checks)\n", program, size_of(),
                    total == 0 ? "passed" : "FAILED", total);
    MPI_Finalize();
    return total == 0 ? 0 : 1;
}

}  // namespace mpi_test

#endif  // LUPREP_MPI_TESTS_MPI_CHECK_H
