// The one implementation behind the reader's entry points (internal).
#ifndef LUPREP_IO_MM_READ_H
#define LUPREP_IO_MM_READ_H

#include <luprep/api.h>
#include <luprep/matrix_market.h>

#include "io/mm_error.h"

namespace luprep::io {

// Reads path ("-": standard input) into *A and *info under the options; on failure fills *f
// (nothing allocated, *A and *info untouched). Returns the status.
int read_matrix(const char *path, const luprep_options *options, CSRMatrix *A, luprep_mm_info *info,
                Failure &f);

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_READ_H
