/* Umbrella header of the luprep library: include <luprep/luprep.h> to get every public API.
 * A program that embeds the library uses the status-returning entry points, each with the
 * options record and the structured error of <luprep/api.h>: luprep_pivot (<luprep/pivot.h>),
 * luprep_symmetric_pivot (<luprep/symmetric.h>), luprep_maximum_matching,
 * luprep_structural_rank and luprep_block_triangular_form (<luprep/structure.h>),
 * luprep_equilibrate (<luprep/scaling.h>), luprep_mm_read and luprep_write_matrix_market
 * (<luprep/matrix_market.h>). The solver's own interface, under the names its program calls,
 * is in <luprep/matrix.h>, <luprep/malloc.h>, <luprep/cmdline.h>, <luprep/arrayaid.h> and
 * <luprep/pivoting.h>. */
#ifndef LUPREP_LUPREP_H
#define LUPREP_LUPREP_H

#include <luprep/version.h>
#include <luprep/api.h>
#include <luprep/matrix.h>
#include <luprep/malloc.h>
#include <luprep/cmdline.h>
#include <luprep/arrayaid.h>
#include <luprep/pivot.h>
#include <luprep/pivoting.h>
#include <luprep/symmetric.h>
#include <luprep/structure.h>
#include <luprep/scaling.h>
#include <luprep/matrix_market.h>

#endif /* LUPREP_LUPREP_H */
