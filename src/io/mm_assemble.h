// Chunks of triplets to compressed rows (internal), in file order whatever thread parsed them.
#ifndef LUPREP_IO_MM_ASSEMBLE_H
#define LUPREP_IO_MM_ASSEMBLE_H

#include <cstdint>
#include <deque>

#include <luprep/matrix_market.h>

#include "base/run_control.h"
#include "io/mm_error.h"
#include "io/mm_header.h"
#include "io/mm_triplets.h"

namespace luprep::io {

// What the assembly found besides the matrix.
struct Assembled {
    int64_t expanded = 0;                 // entries after symmetric expansion
    int64_t explicit_zeros = 0;           // stored entries of the result whose value is 0
    int64_t mirror_pairs = 0;             // off-diagonal entries stored together with their mirror
    int64_t first_mirror_pair_line = -1;  // first line of the file holding one of those
};

// Places the triplets of the chunks (all read without failure, in file order) into CSR rows by
// the order rules of <luprep/matrix_market.h>, on `threads` threads (the result does not depend
// on their number): each row receives its entries, and the mirrors of a mirrored file right
// behind their originals, in file order; repeated columns of a row are summed into their first
// occurrence (the sum taken in that order); complex values become their magnitudes. A sum or a
// magnitude that is not finite fails (LUPREP_MM_ERR_VALUE, naming the line of the entry that
// made it so). The chunks' arrays are released before it returns. Returns
// LUPREP_OK with A filled (arrays from malloc), or a code with *sink filled and nothing
// allocated; LUPREP_ERR_CANCELLED when run's callback asks to stop. Its progress reports give
// `consumed` bytes of `total` (-1: unknown), the reading's last figures.
template <typename Index>
int assemble_csr(std::deque<Chunk<Index>> &chunks, const Header &h, int threads,
                 detail::RunControl &run, int64_t consumed, int64_t total, CSRMatrix &A,
                 Assembled &found, const ErrorSink &sink);

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_ASSEMBLE_H
