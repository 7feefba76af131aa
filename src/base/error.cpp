// The structured error record, the names of the status codes and the runtime version.
#include "base/error.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <luprep/matrix_market.h>
#include <luprep/pivoting.h>
#include <luprep/version.h>

namespace luprep::detail {

void error_clear(luprep_error *error) {
    if (error == nullptr) return;
    error->status = 0;
    error->row = error->col = error->position = error->line = error->count = -1;
    error->values[0] = error->values[1] = std::nan("");
    error->message[0] = '\0';
    error->reason[0] = '\0';
}

int error_set(luprep_error *error, int status, int64_t row, int64_t col, int64_t position,
              const char *format, ...) {
    if (error == nullptr) return status;
    error_clear(error);
    error->status = status;
    error->row = row;
    error->col = col;
    error->position = position;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
    std::snprintf(error->reason, sizeof error->reason, "%s", error->message);
    return status;
}

const char *shortest_double(double value, char (&text)[32]) {
    const std::to_chars_result end = std::to_chars(text, text + sizeof text - 1, value);
    *end.ptr = '\0';  // 24 characters at most: "-2.2250738585072014e-308"
    return text;
}

void error_copy_message(const luprep_error &error, char *message, size_t size) {
    luprep_set_message(message, size, "%s", error.message);
}

}  // namespace luprep::detail

extern "C" const char *luprep_status_string(int code) {
    switch (code) {
        case LUPREP_OK:
            return "success";
        case LUPREP_ERR_EMPTY_ROW:
            return "a row has no entries";
        case LUPREP_ERR_DECREASING_ROWPTR:
            return "the row pointers decrease";
        case LUPREP_ERR_ZERO_ROW:
            return "a row has no nonzero value (only zeros or NaN)";
        case LUPREP_ERR_NEGATIVE_SIZE:
            return "a negative size";
        case LUPREP_ERR_ROWPTR_RANGE:
            return "row pointers outside the stored entries";
        case LUPREP_ERR_COLUMN_INDEX:
            return "a column index out of range";
        case LUPREP_ERR_DUPLICATE_ENTRY:
            return "a column appears twice in one row";
        case LUPREP_ERR_NONFINITE_VALUE:
            return "a value that is not finite";
        case LUPREP_ERR_OUT_OF_MEMORY:
            return "out of memory";
        case LUPREP_ERR_NULL_ARGUMENT:
            return "a required pointer is null";
        case LUPREP_ERR_CANCELLED:
            return "cancelled";
        case LUPREP_ERR_NOT_SYMMETRIC:
            return "the matrix is not symmetric";
        case LUPREP_MM_ERR_NULL_ARGUMENT:
            return "a null path or matrix pointer";
        case LUPREP_MM_ERR_OPEN:
            return "the file cannot be opened";
        case LUPREP_MM_ERR_READ:
            return "the file cannot be read";
        case LUPREP_MM_ERR_BANNER:
            return "not a Matrix Market coordinate file";
        case LUPREP_MM_ERR_ARRAY_FORMAT:
            return "a dense (array) Matrix Market file";
        case LUPREP_MM_ERR_NOT_SQUARE:
            return "the matrix is not square";
        case LUPREP_MM_ERR_SIZE_LINE:
            return "a bad size line";
        case LUPREP_MM_ERR_ENTRY:
            return "a bad entry line";
        case LUPREP_MM_ERR_INDEX:
            return "an index outside the declared size";
        case LUPREP_MM_ERR_COUNT:
            return "the number of entries differs from the size line";
        case LUPREP_MM_ERR_VALUE:
            return "a value that is not a finite double";
        case LUPREP_MM_ERR_SYMMETRY:
            return "a diagonal entry that the symmetry forbids";
        case LUPREP_MM_ERR_OVERFLOW:
            return "a count too large";
        case LUPREP_MM_ERR_OUT_OF_MEMORY:
            return "out of memory";
        case LUPREP_MM_ERR_WRITE:
            return "the file cannot be written";
        case LUPREP_MM_ERR_INVALID_MATRIX:
            return "not a valid compressed-row matrix";
        default:
            return "unknown status";
    }
}

extern "C" const char *luprep_version(int *major, int *minor, int *patch) {
    if (major) *major = LUPREP_VERSION_MAJOR;
    if (minor) *minor = LUPREP_VERSION_MINOR;
    if (patch) *patch = LUPREP_VERSION_PATCH;
    return LUPREP_VERSION_STRING;
}
