/* Umbrella header of the luprep library: include <luprep/luprep.h> to get every public API. */
#ifndef LUPREP_LUPREP_H
#define LUPREP_LUPREP_H

#include <luprep/version.h>
#include <luprep/api.h>
#include <luprep/matrix.h>
#include <luprep/malloc.h>
#include <luprep/cmdline.h>
#include <luprep/arrayaid.h>
#include <luprep/pivoting.h>
#include <luprep/symmetric.h>
#include <luprep/structure.h>
#include <luprep/scaling.h>
#include <luprep/matrix_market.h>

#endif /* LUPREP_LUPREP_H */
