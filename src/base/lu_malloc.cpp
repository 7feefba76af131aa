// The library's default lu_malloc. It is alone in this object file on purpose: a program that
// defines its own lu_malloc never pulls this file from the static archive (so the two never
// clash), and in a shared build the program's definition interposes on this one, so the
// program's routine is the one that init_b calls.
#include <cstddef>
#include <cstdlib>

#include <luprep/malloc.h>

#include "base/report.h"

// A new buffer of size bytes from malloc, released with free(). Running out of memory ends the
// process with an error line, so a nonzero request never returns null.
extern "C" void *lu_malloc(size_t size) {
    void *buffer = std::malloc(size);
    if (buffer == nullptr && size != 0) {
        LUPREP_FATAL("lu_malloc: out of memory allocating %zu bytes\n", size);
    }
    return buffer;
}
