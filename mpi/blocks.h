// The layout of a distributed matrix (internal): what every process holds, learnt by all in one
// exchange, and the checks of the blocks that come before anything is gathered.
#ifndef LUPREP_MPI_BLOCKS_H
#define LUPREP_MPI_BLOCKS_H

#include <cstdint>
#include <vector>

#include <mpi.h>

#include <luprep/mpi.h>

namespace luprep::mpi {

// One process's block as the others see it.
struct BlockInfo {
    int64_t first_row = 0;
    int64_t num_rows = 0;
    int64_t nnz = 0;   // entries of the block: row_pointers[num_rows] - row_pointers[0]
    int64_t ptr0 = 0;  // row_pointers[0]
};

// The blocks of all ranks, and where each one's rows and entries go in the assembled matrix.
struct Layout {
    int64_t n = 0;
    int64_t nnz = 0;                // entries of the whole matrix
    std::vector<BlockInfo> blocks;  // by rank
    std::vector<int64_t> offset;    // by rank: entries of the rows before the block's first row
};

// Collective: learns every rank's block and checks the layout (all blocks present, sizes not
// negative, the same n everywhere, blocks tiling 0 .. n-1) and each block's own arrays (present
// where rows are, row pointers from 0 up and never decreasing). Every process reaches the same
// verdict from the same figures: LUPREP_OK with *layout filled, or the first fault (layout
// faults first, then the least global row) in *error. `extra_fault`: a fault of this process
// found by the caller (a null output record, say): LUPREP_ERR_NULL_ARGUMENT, or LUPREP_OK.
int learn_layout(const luprep_mpi_block *block, int extra_fault, MPI_Comm comm, Layout *layout,
                 luprep_error *error);

}  // namespace luprep::mpi

#endif  // LUPREP_MPI_BLOCKS_H
