// The structured error record, the messages of the status codes and the runtime version.
#include "base/error.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <luprep/version.h>

namespace luprep::detail {

void error_clear(luprep_error *error) {
    if (error == nullptr) return;
    error->status = 0;
    // -1 marks "none" because 0 is a valid row, column or position.
    error->row = error->col = error->position = error->line = error->count = -1;
    error->values[0] = error->values[1] = std::nan("");
    error->message[0] = '\0';
    error->reason[0] = '\0';
}

// Returns status unchanged, even for a null record, so a caller can report and return in one
// statement. Line, count and values keep their cleared state and must be filled in after this
// call.
int error_set(luprep_error *error, int status, int64_t row, int64_t col, int64_t position,
              const char *format, ...) {
    if (error == nullptr) return status;
    // Clearing comes before formatting, so no argument may point into this record's own message or
    // reason.
    error_clear(error);
    error->status = status;
    error->row = row;
    error->col = col;
    error->position = position;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
    // Copied through "%s" so that a percent sign in the finished message is not read as a format
    // again.
    std::snprintf(error->reason, sizeof error->reason, "%s", error->message);
    return status;
}

const char *shortest_double(double value, char (&text)[32]) {
    // One byte is held back for the terminator, which to_chars does not write.
    const std::to_chars_result end = std::to_chars(text, text + sizeof text - 1, value);
    *end.ptr = '\0';  // 24 characters at most: "-2.2250738585072014e-308"
    return text;
}

}  // namespace luprep::detail

extern "C" const char *luprep_status_string(int code) {
#define LUPREP_STATUS_MESSAGE_(name, value, token, message) \
    case value:                                            \
        return message;
    // The cases expand from the status table, so two rows sharing a value would not compile.
    switch (code) {
        LUPREP_STATUS_TABLE(LUPREP_STATUS_MESSAGE_)
        default:
            return "unknown status";
    }
#undef LUPREP_STATUS_MESSAGE_
}

// The macros are expanded when the library is built, so the caller's own headers do not affect the
// result.
extern "C" const char *luprep_version(int *major, int *minor, int *patch) {
    if (major) *major = LUPREP_VERSION_MAJOR;
    if (minor) *minor = LUPREP_VERSION_MINOR;
    if (patch) *patch = LUPREP_VERSION_PATCH;
    return LUPREP_VERSION_STRING;
}
