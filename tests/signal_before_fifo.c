/* Preloaded into the luprep tool by its tests: when the tool opens a FIFO, the signal named by
 * the environment variable LUPREP_SIGNAL_BEFORE_FIFO (a number) is raised first, once, in the
 * opening thread. The signal thus lands after the tool last looked at its flags and before the
 * open that waits for the FIFO's other end, the moment a user's Ctrl-C can hit by bad luck. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static volatile sig_atomic_t raised = 0;

static void signal_if_fifo(int dir, const char *path) {
    const char *number = getenv("LUPREP_SIGNAL_BEFORE_FIFO");
    struct stat st;
    if (raised || number == NULL || path == NULL) return;
    if (fstatat(dir, path, &st, 0) != 0 || !S_ISFIFO(st.st_mode)) return;
    raised = 1;
    raise(atoi(number));
}

static mode_t mode_of(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

typedef int (*open_fn)(const char *, int, ...);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef FILE *(*fopen_fn)(const char *, const char *);

/* The C library's function of that name (copied: ISO C has no cast from object pointers). */
#define NEXT(type, name) (*(type *)next_symbol(name, &(type){0}))
static void *next_symbol(const char *name, void *into) {
    void *symbol = dlsym(RTLD_NEXT, name);
    memcpy(into, &symbol, sizeof symbol);
    return into;
}

/* open and open64: the mode is there only when the flags create a file. */
#define FORWARD_OPEN(name)                                               \
    int name(const char *path, int flags, ...) {                         \
        va_list args;                                                    \
        va_start(args, flags);                                           \
        const mode_t mode = mode_of(flags, args);                        \
        va_end(args);                                                    \
        signal_if_fifo(AT_FDCWD, path);                                  \
        return NEXT(open_fn, #name)(path, flags, mode);    \
    }
FORWARD_OPEN(open)
FORWARD_OPEN(open64)

int openat(int dir, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    signal_if_fifo(dir, path);
    return NEXT(openat_fn, "openat")(dir, path, flags, mode);
}

FILE *fopen(const char *path, const char *mode) {
    signal_if_fifo(AT_FDCWD, path);
    return NEXT(fopen_fn, "fopen")(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
    signal_if_fifo(AT_FDCWD, path);
    return NEXT(fopen_fn, "fopen64")(path, mode);
}
