// Static pivoting of a distributed matrix: the blocks gathered to the root, luprep_pivot there,
// every process sent its part of the outputs.
//
// The steps, each collective and each ending in an agreement so that a failure anywhere reaches
// everyone before anybody waits for a message that will not come:
//   1. the layout: every process learns every block and checks it (blocks.cpp);
//   2. memory: every process allocates its outputs, the root also the assembled matrix;
//   3. the gather: each block's row pointers and entries go straight into their place in the
//      assembled matrix, in pieces; the root rebases the row pointers;
//   4. luprep_pivot on the root, its status broadcast with its error record and figures;
//   5. the outputs: each process's range, or the whole arrays by broadcast.
// A root that holds every row, its positions from 0, pivots its own block: nothing is gathered.
// The root releases the assembled matrix before the outputs are sent.
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <luprep/mpi.h>

#include "blocks.h"
#include "collective.h"

namespace luprep::mpi {
namespace {

enum Tag { kTagRowPointers = 1, kTagColumns, kTagValues, kTagPerm, kTagIperm, kTagRow, kTagCol };

// The assembled matrix on the root.
struct Assembled {
    int64_t *row_pointers = nullptr;
    int64_t *col_indices = nullptr;
    double *values = nullptr;
    ~Assembled() { release(); }
    void release() {
        std::free(row_pointers);
        std::free(col_indices);
        std::free(values);
        row_pointers = col_indices = nullptr;
        values = nullptr;
    }
};

template <typename T>
T *allocate(int64_t count) {
    return static_cast<T *>(std::malloc((size_t)(count > 0 ? count : 1) * sizeof(T)));
}

// Step 2 on one process: its outputs (count elements each) into *result.
bool allocate_outputs(int64_t count, luprep_mpi_pivot_result *result) {
    result->perm = allocate<int64_t>(count);
    result->iperm = allocate<int64_t>(count);
    result->row_scale = allocate<double>(count);
    result->col_scale = allocate<double>(count);
    return result->perm && result->iperm && result->row_scale && result->col_scale;
}

// Step 3: the blocks into the root's assembled matrix (the root's own block copied).
void gather_blocks(const luprep_mpi_block &block, const Layout &layout, int root, MPI_Comm comm,
                   Assembled &A) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    const BlockInfo &mine = layout.blocks[(size_t)rank];
    if (rank != root) {
        if (mine.num_rows == 0) return;
        send_array(block.row_pointers, mine.num_rows, MPI_INT64_T, root, kTagRowPointers, comm);
        send_array(block.col_indices + mine.ptr0, mine.nnz, MPI_INT64_T, root, kTagColumns, comm);
        send_array(block.values + mine.ptr0, mine.nnz, MPI_DOUBLE, root, kTagValues, comm);
        return;
    }
    std::vector<MPI_Request> requests;
    for (int r = 0; r < (int)layout.blocks.size(); ++r) {
        const BlockInfo &b = layout.blocks[(size_t)r];
        if (b.num_rows == 0) continue;
        const int64_t at = layout.offset[(size_t)r];
        if (r == root) {
            std::memcpy(A.row_pointers + b.first_row, block.row_pointers,
                        (size_t)b.num_rows * sizeof(int64_t));
            std::memcpy(A.col_indices + at, block.col_indices + b.ptr0,
                        (size_t)b.nnz * sizeof(int64_t));
            std::memcpy(A.values + at, block.values + b.ptr0, (size_t)b.nnz * sizeof(double));
            continue;
        }
        post_recv_array(A.row_pointers + b.first_row, b.num_rows, MPI_INT64_T, r,
                        kTagRowPointers, comm, requests);
        post_recv_array(A.col_indices + at, b.nnz, MPI_INT64_T, r, kTagColumns, comm, requests);
        post_recv_array(A.values + at, b.nnz, MPI_DOUBLE, r, kTagValues, comm, requests);
    }
    MPI_Waitall((int)requests.size(), requests.data(), MPI_STATUSES_IGNORE);
    // Local positions to positions of the assembled matrix.
    for (int r = 0; r < (int)layout.blocks.size(); ++r) {
        const BlockInfo &b = layout.blocks[(size_t)r];
        const int64_t shift = layout.offset[(size_t)r] - b.ptr0;
        for (int64_t i = b.first_row; i < b.first_row + b.num_rows; ++i) A.row_pointers[i] += shift;
    }
    A.row_pointers[layout.n] = layout.nnz;
}

// What the root tells everyone after step 4.
struct Verdict {
    luprep_error error;
    int64_t matched;
    luprep_pivot_stats stats;
};

// Step 5: the root's outputs to every process's result (its range, or everything).
void scatter_outputs(const luprep_pivot_result &all, const Layout &layout, int root, bool whole,
                     MPI_Comm comm, luprep_mpi_pivot_result *result) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    const int64_t n = layout.n;
    if (whole) {
        if (rank == root) {
            std::memcpy(result->perm, all.perm, (size_t)n * sizeof(int64_t));
            std::memcpy(result->iperm, all.iperm, (size_t)n * sizeof(int64_t));
            std::memcpy(result->row_scale, all.row_scale, (size_t)n * sizeof(double));
            std::memcpy(result->col_scale, all.col_scale, (size_t)n * sizeof(double));
        }
        bcast_array(result->perm, n, MPI_INT64_T, root, comm);
        bcast_array(result->iperm, n, MPI_INT64_T, root, comm);
        bcast_array(result->row_scale, n, MPI_DOUBLE, root, comm);
        bcast_array(result->col_scale, n, MPI_DOUBLE, root, comm);
        return;
    }
    if (rank != root) {
        const int64_t count = result->count;
        if (count == 0) return;
        recv_array(result->perm, count, MPI_INT64_T, root, kTagPerm, comm);
        recv_array(result->iperm, count, MPI_INT64_T, root, kTagIperm, comm);
        recv_array(result->row_scale, count, MPI_DOUBLE, root, kTagRow, comm);
        recv_array(result->col_scale, count, MPI_DOUBLE, root, kTagCol, comm);
        return;
    }
    for (int r = 0; r < (int)layout.blocks.size(); ++r) {
        const BlockInfo &b = layout.blocks[(size_t)r];
        if (b.num_rows == 0) continue;
        const int64_t f = b.first_row, count = b.num_rows;
        if (r == root) {
            std::memcpy(result->perm, all.perm + f, (size_t)count * sizeof(int64_t));
            std::memcpy(result->iperm, all.iperm + f, (size_t)count * sizeof(int64_t));
            std::memcpy(result->row_scale, all.row_scale + f, (size_t)count * sizeof(double));
            std::memcpy(result->col_scale, all.col_scale + f, (size_t)count * sizeof(double));
            continue;
        }
        send_array(all.perm + f, count, MPI_INT64_T, r, kTagPerm, comm);
        send_array(all.iperm + f, count, MPI_INT64_T, r, kTagIperm, comm);
        send_array(all.row_scale + f, count, MPI_DOUBLE, r, kTagRow, comm);
        send_array(all.col_scale + f, count, MPI_DOUBLE, r, kTagCol, comm);
    }
}

int pivot(const luprep_mpi_block *block, int root, int flags, const luprep_options *options,
          MPI_Comm caller, luprep_mpi_pivot_result *result, luprep_error *error) {
    PrivateComm pc(caller);
    const MPI_Comm comm = pc.get();
    const int rank = pc.rank(), size = pc.size();
    // ---- 1. layout ----
    Layout layout;
    int local = result == nullptr || root < 0 || root >= size ? LUPREP_ERR_NULL_ARGUMENT
                                                              : LUPREP_OK;
    int status = learn_layout(block, local, comm, &layout, error);
    if (status != LUPREP_OK) return status;
    // ---- 2. memory ----
    const bool whole = (flags & LUPREP_MPI_WHOLE) != 0;
    const BlockInfo &mine = layout.blocks[(size_t)rank];
    result->n = layout.n;
    result->first = whole ? 0 : mine.first_row;
    result->count = whole ? layout.n : mine.num_rows;
    local = LUPREP_OK;
    if (!allocate_outputs(result->count, result))
        local = error_set(error, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1,
                          "process %d is out of memory for its outputs (%lld bytes)", rank,
                          (long long)(32 * result->count));
    Assembled A;
    // A root that holds every row with positions from 0 is the assembled matrix already.
    const BlockInfo &at_root = layout.blocks[(size_t)root];
    const bool root_holds_all = at_root.num_rows == layout.n && at_root.num_rows > 0 &&
                                at_root.ptr0 == 0;
    if (rank == root && local == LUPREP_OK && !root_holds_all) {
        A.row_pointers = allocate<int64_t>(layout.n + 1);
        A.col_indices = allocate<int64_t>(layout.nnz);
        A.values = allocate<double>(layout.nnz);
        if (!A.row_pointers || !A.col_indices || !A.values) {
            A.release();
            local = error_set(error, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1,
                              "the gathering process %d is out of memory for the matrix of "
                              "order %lld with %lld entries (%lld bytes)",
                              rank, (long long)layout.n, (long long)layout.nnz,
                              (long long)(8 * (layout.n + 1) + 16 * layout.nnz));
        }
    }
    status = agree(comm, local, rank, error);
    if (status != LUPREP_OK) return status;
    // ---- 3. gather ----
    if (!root_holds_all) gather_blocks(*block, layout, root, comm, A);
    // ---- 4. static pivoting on the root ----
    Verdict verdict{};
    luprep_pivot_result all{};
    if (rank == root) {
        const CSRMatrix S = root_holds_all ? CSRMatrix{layout.n, layout.n, layout.nnz,
                                                       block->row_pointers, block->col_indices,
                                                       block->values}
                                           : CSRMatrix{layout.n, layout.n, layout.nnz,
                                                       A.row_pointers, A.col_indices, A.values};
        luprep_pivot(&S, options, &all, &verdict.error);
        A.release();
        verdict.matched = all.matched;
        verdict.stats = all.stats;
    }
    MPI_Bcast(&verdict, (int)sizeof verdict, MPI_BYTE, root, comm);
    if (verdict.error.status != LUPREP_OK) {
        if (error) *error = verdict.error;
        return verdict.error.status;
    }
    // ---- 5. outputs ----
    scatter_outputs(all, layout, root, whole, comm, result);
    luprep_free_pivot_result(&all);
    result->matched = verdict.matched;
    result->stats = verdict.stats;
    if (error) *error = verdict.error;
    return LUPREP_OK;
}

}  // namespace
}  // namespace luprep::mpi

extern "C" int luprep_mpi_pivot(const luprep_mpi_block *block, int root, int flags,
                                const luprep_options *options, MPI_Comm comm,
                                luprep_mpi_pivot_result *result, luprep_error *error) {
    luprep_error own;
    luprep_error *e = error ? error : &own;
    luprep::mpi::error_clear(e);
    if (result) *result = luprep_mpi_pivot_result{};
    int status = LUPREP_OK;
    try {
        status = luprep::mpi::pivot(block, root, flags, options, comm, result, e);
    } catch (const std::bad_alloc &) {  // the few bytes of the layout's lists
        status = luprep::mpi::error_set(e, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1,
                                        "out of memory for the list of row blocks");
    }
    if (status != LUPREP_OK) luprep_mpi_free_pivot_result(result);
    return status;
}

extern "C" void luprep_mpi_free_pivot_result(luprep_mpi_pivot_result *result) {
    if (result == nullptr) return;
    std::free(result->perm);
    std::free(result->iperm);
    std::free(result->row_scale);
    std::free(result->col_scale);
    *result = luprep_mpi_pivot_result{};
}
