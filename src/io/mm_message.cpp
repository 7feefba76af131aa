// Failure records of the Matrix Market reader and writer, the quoting of offending text, and
// the structured error made from them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "io/mm_error.h"

#include "base/error.h"

namespace luprep::io {

// Records failures and turns a finished record into the caller's error struct. The sink passed to
// fail points at the one Failure being filled; fail formats the reason there and returns the code,
// so a caller can record and return in one statement. Row and column keep what the record already
// held. report_failure later copies that record out and puts the path in front of the reason.
int fail(const ErrorSink &sink, int code, int64_t line, const char *format, ...) {
    Failure &f = *sink.failure;
    va_list args;
    va_start(args, format);
    std::vsnprintf(f.reason, sizeof f.reason, format, args);
    va_end(args);
    f.status = code;
    f.line = line;
    return code;
}

const char *quote_token(const char *begin, const char *end, char *out, size_t size) {
    constexpr size_t kShown = 40;
    size_t k = 0;
    // The margin of 4 leaves room for three dots and the terminator: at k = 40 the dots take 40 to
    // 42 and the '\0' takes 43. A smaller buffer cuts the text without dots.
    for (const char *p = begin; p < end && k + 4 < size; ++p) {
        if (k == kShown) {
            out[k++] = '.';
            out[k++] = '.';
            out[k++] = '.';
            break;
        }
        const unsigned char c = (unsigned char)*p;
        out[k++] = (c >= 0x20 && c < 0x7F) ? (char)c : '?';
    }
    out[k] = '\0';
    return out;
}

void report_failure(const Failure &f, const char *path, luprep_error *error) {
    if (error == nullptr) return;
    detail::error_clear(error);
    error->status = f.status;
    error->line = f.line > 0 ? f.line : -1;
    error->row = f.row;
    error->col = f.col;
    std::snprintf(error->reason, sizeof error->reason, "%s", f.reason);
    if (f.line > 0)
        std::snprintf(error->message, sizeof error->message, "%s:%lld: %s", path, (long long)f.line,
                      f.reason);
    else
        std::snprintf(error->message, sizeof error->message, "%s: %s", path, f.reason);
}

}  // namespace luprep::io
