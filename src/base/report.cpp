// Error lines of the library: one format, one exit status.
#include "base/report.h"

#include <cstdio>
#include <cstdlib>

extern "C" void luprep_fatal(const char *file, int line, const char *format, ...) {
    std::fflush(stdout);  // keep earlier informational lines ahead of the error on a shared tty
    flockfile(stderr);
    std::fprintf(stderr, "[ERROR] %s:%d --- ", file, line);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    funlockfile(stderr);
    std::exit(1);
}
