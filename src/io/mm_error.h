// Failures of the Matrix Market reader and writer (internal): what went wrong and where, kept
// apart from the file's name until the call returns, so that the part of the file that found
// it (the header, a chunk parsed on another thread) need not know its place in the file.
#ifndef LUPREP_IO_MM_ERROR_H
#define LUPREP_IO_MM_ERROR_H

#include <cstddef>
#include <cstdint>

#include <luprep/api.h>
#include <luprep/matrix_market.h>

#include "base/error.h"
#include "base/report.h"

namespace luprep::io {

// A failure: the status code, the line (1-based; 0 when no line is concerned) and the reason
// ("row index 0 is outside 1 .. 3"). row and col are 0-based, -1 when none.
struct Failure {
    int status = LUPREP_OK;
    int64_t line = 0;
    int64_t row = -1;
    int64_t col = -1;
    char reason[256] = "";
};

// Where a failure is written (the sink of the part that found it).
struct ErrorSink {
    Failure *failure = nullptr;
};

// Fills *sink.failure with code, line and the formatted reason; returns code.
int fail(const ErrorSink &sink, int code, int64_t line, const char *format, ...)
    LUPREP_PRINTF_LIKE(4, 5);

// Copies the token [begin, end) into out[0 .. size-1] for a message: at most 40 bytes, bytes
// that are not printable ASCII shown as '?', "..." when cut. Returns out.
const char *quote_token(const char *begin, const char *end, char *out, size_t size);

// The structured error of a failure of the file `path`: message "PATH:LINE: reason" (or
// "PATH: reason" without a line), reason, line (-1 when none), row and col. *error may be null.
void report_failure(const Failure &f, const char *path, luprep_error *error);

// call() (read or write, filling f) with no exception let out: one that passes (an allocation
// made by operator new, a thread the system refuses) becomes LUPREP_ERR_OUT_OF_MEMORY in f,
// with `what` in the reason. Returns f.status's code.
template <typename Call>
int status_without_exceptions(Failure &f, const char *what, Call call) noexcept {
    luprep_error caught;
    const int status = detail::status_without_exceptions(&caught, what, [&] {
        f.status = call();
        return LUPREP_OK;
    });
    if (status != LUPREP_OK) fail(ErrorSink{&f}, status, 0, "%s", caught.message);
    return f.status;
}

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_ERROR_H
