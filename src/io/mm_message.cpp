// Failure lines of the Matrix Market reader: "FILE:LINE: reason", with offending text quoted.
#include <cstdarg>
#include <cstdio>

#include "io/mm_internal.h"

namespace luprep::io {

int fail(const ErrorSink &sink, int code, int64_t line, const char *format, ...) {
    char reason[320];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    if (line > 0)
        luprep_set_message(sink.message, sink.size, "%s:%lld: %s", sink.path, (long long)line,
                           reason);
    else
        luprep_set_message(sink.message, sink.size, "%s: %s", sink.path, reason);
    return code;
}

const char *quote_token(const char *begin, const char *end, char *out, size_t size) {
    constexpr size_t kShown = 40;
    size_t k = 0;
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

}  // namespace luprep::io
