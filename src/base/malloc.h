/* The solver's allocation routine, part of the solver's interface. Installed as
 * <luprep/malloc.h>; never shadows <malloc.h>. */
#ifndef LUPREP_MALLOC_H
#define LUPREP_MALLOC_H

#include <luprep/api.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The solver's allocation routine: returns a new buffer of `size` bytes. A program may define its
 * own lu_malloc; its definition then replaces the library's default (which sits alone in its own
 * object file, so the two never clash in a static link, and the program's interposes in a shared
 * one). The default takes the buffer from malloc, to be released with free(), and never returns
 * null for a nonzero size: it reports running out of memory with an "[ERROR] " line on stderr and
 * ends the process with status 1. */
LUPREP_API void *lu_malloc(size_t size);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_MALLOC_H */
