/* The one place where the library's error lines are built: "[ERROR] file:line --- message". */
#ifndef LUPREP_BASE_REPORT_H
#define LUPREP_BASE_REPORT_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define LUPREP_PRINTF_LIKE(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))
#else
#define LUPREP_PRINTF_LIKE(fmt_index, first_arg)
#endif

/* Prints "[ERROR] <file>:<line> --- " and the formatted message on stderr, then exit(1). The
 * message carries its own line ending(s). Use it through LUPREP_FATAL so that file and line are
 * those of the report. */
#ifdef __cplusplus
[[noreturn]]
#endif
void luprep_fatal(const char *file, int line, const char *format, ...) LUPREP_PRINTF_LIKE(3, 4);

#define LUPREP_FATAL(...) luprep_fatal(__FILE__, __LINE__, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif /* LUPREP_BASE_REPORT_H */
