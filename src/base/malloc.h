/* The solver's allocation routine. Installed as <luprep/malloc.h>; never shadows <malloc.h>. */
#ifndef LUPREP_MALLOC_H
#define LUPREP_MALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns a new buffer of `size` bytes, released with free(). A program may define its own
 * lu_malloc: its definition then replaces the library's default, which never returns null for a
 * nonzero size (it reports running out of memory and ends the process with status 1). */
void *lu_malloc(size_t size);

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_MALLOC_H */
