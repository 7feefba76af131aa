// The layout of a distributed matrix: one all-gather of a few figures per process, then the same
// checks on every process, so that all of them reach the same verdict without a second message.
#include "blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "collective.h"

namespace luprep::mpi {
namespace {

// A fault of a block's own arrays, in the figures sent to the others.
enum Fault : int64_t { kNone = 0, kNoBlock, kNullArrays, kNegativeStart, kDecreasing };

// What one process tells the others (all int64_t: one MPI type for the whole record).
struct Figures {
    int64_t n, first_row, num_rows, nnz, ptr0;
    int64_t fault, fault_row, a, b;  // the first fault of its arrays, at global row fault_row
};
// Nine figures. The record can travel as a plain run of MPI_INT64_T only while every field is an
// int64_t, so a field of another type would break the exchange.
constexpr int kFigures = (int)(sizeof(Figures) / sizeof(int64_t));

// Looks at this process's block alone and sends nothing. A fault is recorded in the figures
// instead of being returned, so that the caller still takes part in the all-gather. Where a fault
// is found, nnz stays 0.
Figures describe(const luprep_mpi_block *block, int extra_fault) {
    Figures f{0, 0, 0, 0, 0, kNone, -1, 0, 0};
    if (block == nullptr || extra_fault != LUPREP_OK) {
        f.fault = kNoBlock;
        return f;
    }
    f.n = block->n;
    f.first_row = block->first_row;
    f.num_rows = block->num_rows;
    // A block without rows may have null arrays. A negative count also leaves here, and
    // check_layout rejects it.
    if (f.num_rows <= 0) return f;
    const int64_t *p = block->row_pointers;
    if (p == nullptr || block->col_indices == nullptr || block->values == nullptr) {
        f.fault = kNullArrays;
        f.fault_row = f.first_row;
        return f;
    }
    f.ptr0 = p[0];
    if (p[0] < 0) {
        f = {f.n, f.first_row, f.num_rows, 0, p[0], kNegativeStart, f.first_row, p[0], 0};
        return f;
    }
    // Reads num_rows + 1 pointers and stops at the first decrease, keeping the two values for the
    // message.
    for (int64_t i = 0; i < f.num_rows; ++i) {
        if (p[i] > p[i + 1]) {
            f.fault = kDecreasing;
            f.fault_row = f.first_row + i;
            f.a = p[i];
            f.b = p[i + 1];
            return f;
        }
    }
    // Taken as a difference because a block's pointers need not start at 0: 7, 9, 12 describe two
    // rows with 5 entries, and ptr0 keeps the 7.
    f.nnz = p[f.num_rows] - p[0];
    return f;
}

// The layout faults, in the order they are looked for; LUPREP_OK when there is none.
int check_layout(const std::vector<Figures> &all, luprep_error *error) {
    const int size = (int)all.size();
    // Has to come first: the record of a missing block is all zeros in its sizes, and would
    // otherwise be reported as a wrong n.
    for (int r = 0; r < size; ++r)
        if (all[r].fault == kNoBlock)
            return error_set(error, LUPREP_ERR_NULL_ARGUMENT, -1, -1, -1,
                             "process %d passed a null block or result", r);
    for (int r = 0; r < size; ++r) {
        if (all[r].n < 0)
            return error_set(error, LUPREP_ERR_NEGATIVE_SIZE, -1, -1, -1,
                             "process %d gives the order n = %lld", r, (long long)all[r].n);
        if (all[r].num_rows < 0)
            return error_set(error, LUPREP_ERR_NEGATIVE_SIZE, -1, -1, -1,
                             "process %d gives its block num_rows = %lld", r,
                             (long long)all[r].num_rows);
    }
    const int64_t n = all[0].n;
    for (int r = 1; r < size; ++r)
        if (all[r].n != n)
            return error_set(error, LUPREP_ERR_ROW_BLOCKS, -1, -1, -1,
                             "process %d gives the order n = %lld, process 0 n = %lld", r,
                             (long long)all[r].n, (long long)n);
    // Blocks with rows, by first row: each must start where the one before ends.
    std::vector<int> order;
    // Blocks without rows are left out, so their first_row is not checked.
    for (int r = 0; r < size; ++r)
        if (all[r].num_rows > 0) order.push_back(r);
    std::sort(order.begin(), order.end(),
              [&](int x, int y) { return all[x].first_row < all[y].first_row; });
    // With n = 10 and blocks starting at 0, 4 and 7 with 4, 3 and 3 rows, next goes 0, 4, 7, 10.
    int64_t next = 0;  // first row no block has covered yet
    for (int r : order) {
        const Figures &f = all[r];
        // The second test is reached only when first_row equals next, which lies in 0 .. n, so the
        // subtraction cannot overflow where first_row + num_rows could.
        if (f.first_row != next || f.num_rows > n - f.first_row) {
            if (f.first_row > next)
                return error_set(error, LUPREP_ERR_ROW_BLOCKS, next, -1, -1,
                                 "no process holds row %lld (process %d starts at row %lld)",
                                 (long long)next + 1, r, (long long)f.first_row + 1);
            if (f.first_row < next)
                return error_set(error, LUPREP_ERR_ROW_BLOCKS, f.first_row, -1, -1,
                                 "row %lld is held by two processes (process %d starts there)",
                                 (long long)f.first_row + 1, r);
            // Here the block starts in the right place, so its length is what is wrong. The
            // messages count rows from 1, the row in the error record from 0.
            return error_set(error, LUPREP_ERR_ROW_BLOCKS, n, -1, -1,
                             "the block of process %d (rows %lld .. %lld) ends beyond row %lld",
                             r, (long long)f.first_row + 1,
                             (long long)(f.first_row + f.num_rows), (long long)n);
        }
        next += f.num_rows;
    }
    // No block went beyond n, so a difference means that rows are missing at the end. This also
    // catches n > 0 with no rows on any process.
    if (next != n)
        return error_set(error, LUPREP_ERR_ROW_BLOCKS, next, -1, -1,
                         "no process holds row %lld of %lld", (long long)next + 1, (long long)n);
    return LUPREP_OK;
}

// The block faults: the one at the least global row.
int check_arrays(const std::vector<Figures> &all, luprep_error *error) {
    // Runs only after check_layout has passed, so the faulty blocks do not overlap and their fault
    // rows are distinct; the choice does not depend on the rank order.
    int worst = -1;
    for (int r = 0; r < (int)all.size(); ++r)
        if (all[r].fault != kNone && (worst < 0 || all[r].fault_row < all[worst].fault_row))
            worst = r;
    if (worst < 0) return LUPREP_OK;
    const Figures &f = all[worst];
    switch (f.fault) {
        case kNullArrays:
            return error_set(error, LUPREP_ERR_NULL_ARGUMENT, f.fault_row, -1, -1,
                             "process %d holds %lld rows but a null row_pointers, col_indices "
                             "or values",
                             worst, (long long)f.num_rows);
        case kNegativeStart:
            return error_set(error, LUPREP_ERR_ROWPTR_RANGE, f.fault_row, -1, -1,
                             "process %d: row_pointers[0] = %lld is negative", worst,
                             (long long)f.a);
        // Only kDecreasing can arrive here, since check_layout has already returned on kNoBlock.
        default:
            return error_set(error, LUPREP_ERR_DECREASING_ROWPTR, f.fault_row, -1, -1,
                             "process %d: the row pointers decrease after row %lld (%lld > %lld)",
                             worst, (long long)f.fault_row + 1, (long long)f.a, (long long)f.b);
    }
}

}  // namespace

// Every process of comm must call this, even one with a null block, or the all-gather would not
// complete. All verdicts are then computed locally from identical figures. *layout is written only
// once both checks have passed.
int learn_layout(const luprep_mpi_block *block, int extra_fault, MPI_Comm comm, Layout *layout,
                 luprep_error *error) {
    int size = 0;
    MPI_Comm_size(comm, &size);
    const Figures mine = describe(block, extra_fault);
    std::vector<Figures> all((size_t)size);
    MPI_Allgather(&mine, kFigures, MPI_INT64_T, all.data(), kFigures, MPI_INT64_T, comm);
    int status = check_layout(all, error);
    if (status == LUPREP_OK) status = check_arrays(all, error);
    if (status != LUPREP_OK) return status;
    layout->n = all[0].n;
    layout->blocks.assign((size_t)size, BlockInfo{});
    layout->offset.assign((size_t)size, 0);
    std::vector<int> order((size_t)size);
    for (int r = 0; r < size; ++r) {
        order[(size_t)r] = r;
        layout->blocks[(size_t)r] = {all[r].first_row, all[r].num_rows, all[r].nnz, all[r].ptr0};
    }
    // Offsets add up in row order, which need not be rank order. If process 0 holds rows 5 .. 9
    // with 20 entries and process 1 rows 0 .. 4 with 12, the offsets by rank are 12 and 0, and nnz
    // is 32.
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return all[x].first_row < all[y].first_row; });
    int64_t entries = 0;
    for (int r : order) {
        layout->offset[(size_t)r] = entries;
        entries += all[r].nnz;
    }
    layout->nnz = entries;
    return LUPREP_OK;
}

}  // namespace luprep::mpi

extern "C" int64_t luprep_mpi_even_rows(int64_t n, int part, int parts) {
    if (n <= 0 || parts <= 0 || part < 0 || part >= parts) return 0;
    // part * n / parts without overflow for any n below 2^63: n = q * parts + r.
    const int64_t q = n / parts, r = n % parts;
    // Part p starts at floor(p * n / parts), and the next part's start is its end, so the parts
    // tile the rows without gaps. p * r stays below parts squared, which fits in 64 bits. For n =
    // 10 in 4 parts the starts are 0, 2, 5, 7, 10, giving 2, 3, 2 and 3 rows.
    auto begin = [&](int64_t p) { return p * q + p * r / parts; };
    return begin(part + 1) - begin(part);
}

// The three arrays must come from malloc or its relatives. Clearing the record afterwards makes a
// second call harmless, as free accepts null.
extern "C" void luprep_mpi_free_block(luprep_mpi_block *block) {
    if (block == nullptr) return;
    std::free(block->row_pointers);
    std::free(block->col_indices);
    std::free(block->values);
    *block = luprep_mpi_block{};
}
