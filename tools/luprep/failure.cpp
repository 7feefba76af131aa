// Failures in the words of the person who runs the tool: built from the library's structured
// error record (status, row, column, line, count, values), with rows and columns counted from 1
// as in the file, and printed as "luprep: FILE:LINE: what is wrong".
#include <charconv>
#include <cmath>

#include "tool.h"

namespace luprep_tool {
namespace {

// The stable token of a library status, for --json.
const char *status_code(int status) {
    switch (status) {
        case LUPREP_ERR_EMPTY_ROW:
            return "empty_row";
        case LUPREP_ERR_DECREASING_ROWPTR:
            return "row_pointers";
        case LUPREP_ERR_ZERO_ROW:
            return "zero_row";
        case LUPREP_ERR_NEGATIVE_SIZE:
            return "size";
        case LUPREP_ERR_ROWPTR_RANGE:
            return "row_pointers";
        case LUPREP_ERR_COLUMN_INDEX:
            return "column_index";
        case LUPREP_ERR_DUPLICATE_ENTRY:
            return "duplicate_entry";
        case LUPREP_ERR_NONFINITE_VALUE:
            return "value";
        case LUPREP_ERR_OUT_OF_MEMORY:
            return "out_of_memory";
        case LUPREP_ERR_NULL_ARGUMENT:
            return "null_argument";
        case LUPREP_ERR_CANCELLED:
            return "interrupted";
        case LUPREP_ERR_NOT_SYMMETRIC:
            return "not_symmetric";
        case LUPREP_MM_ERR_NULL_ARGUMENT:
            return "null_argument";
        case LUPREP_MM_ERR_OPEN:
            return "open";
        case LUPREP_MM_ERR_READ:
            return "read";
        case LUPREP_MM_ERR_BANNER:
            return "banner";
        case LUPREP_MM_ERR_ARRAY_FORMAT:
            return "array_format";
        case LUPREP_MM_ERR_NOT_SQUARE:
            return "not_square";
        case LUPREP_MM_ERR_SIZE_LINE:
            return "size_line";
        case LUPREP_MM_ERR_ENTRY:
            return "entry";
        case LUPREP_MM_ERR_INDEX:
            return "index";
        case LUPREP_MM_ERR_COUNT:
            return "entry_count";
        case LUPREP_MM_ERR_VALUE:
            return "value";
        case LUPREP_MM_ERR_SYMMETRY:
            return "symmetry";
        case LUPREP_MM_ERR_OVERFLOW:
            return "overflow";
        case LUPREP_MM_ERR_OUT_OF_MEMORY:
            return "out_of_memory";
        case LUPREP_MM_ERR_WRITE:
            return "write";
        case LUPREP_MM_ERR_INVALID_MATRIX:
            return "invalid_matrix";
        default:
            return "error";
    }
}

// The shortest decimal text that reads back as the same double ("-0.8341818", "nan").
std::string shortest(double value) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

// " (2,605 such rows)" when more than one row shares the fault.
std::string such_rows(int64_t count) {
    return count > 1 ? " (" + with_commas(count) + " such rows)" : "";
}

// What is wrong with the matrix, from static pivoting's record (0-based indices there).
std::string pivoting_reason(const luprep_error &e) {
    const std::string row = "row " + with_commas(e.row + 1);
    const std::string column = "column " + with_commas(e.col + 1);
    switch (e.status) {
        case LUPREP_ERR_EMPTY_ROW:
            if (e.row < 0) break;
            return row + " has no entries" + such_rows(e.count) +
                   "; every row needs at least one nonzero";
        case LUPREP_ERR_ZERO_ROW:
            if (e.row < 0) break;
            return row + " holds only zeros" + such_rows(e.count) +
                   "; every row needs at least one nonzero";
        case LUPREP_ERR_DUPLICATE_ENTRY:
            if (e.row < 0 || e.col < 0) break;
            return row + " holds two entries in " + column;
        case LUPREP_ERR_COLUMN_INDEX:
            if (e.row < 0) break;
            return row + " holds an entry outside the matrix";
        case LUPREP_ERR_NONFINITE_VALUE:
            if (e.row < 0 || e.col < 0) break;
            return "the entry in " + row + ", " + column + " is " + shortest(e.values[0]) +
                   "; every value must be finite";
        case LUPREP_ERR_NOT_SYMMETRIC:
            if (e.row < 0 || e.col < 0) break;
            if (std::isnan(e.values[1]))
                return "the entry in " + row + ", " + column + " (" + shortest(e.values[0]) +
                       ") has no mirror in row " + with_commas(e.col + 1) + ", column " +
                       with_commas(e.row + 1) + "; symmetric scaling needs a symmetric pattern";
            return "the entry in " + row + ", " + column + " is " + shortest(e.values[0]) +
                   " but its mirror is " + shortest(e.values[1]) +
                   "; symmetric scaling needs magnitudes that are symmetric";
        case LUPREP_ERR_CANCELLED:
            return "interrupted";
        default:
            break;
    }
    if (e.reason[0] != '\0') return e.reason;
    return luprep_status_string(e.status);
}

bool is_reader_status(int status) {
    return status >= LUPREP_MM_ERR_NULL_ARGUMENT && status <= LUPREP_MM_ERR_INVALID_MATRIX;
}

}  // namespace

std::string with_commas(int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return value < 0 ? "-" + digits : digits;
}

Failure usage_failure(const std::string &problem) {
    Failure f;
    f.exit_status = kExitUsage;
    f.code = "usage";
    f.what = problem;
    return f;
}

Failure tool_failure(int exit_status, const char *code, const std::string &file,
                     const std::string &what) {
    Failure f;
    f.exit_status = exit_status;
    f.code = code;
    f.file = file;
    f.what = what;
    return f;
}

Failure library_failure(const luprep_error &error, const std::string &file) {
    Failure f;
    f.status = error.status;
    f.code = status_code(error.status);
    f.file = file;
    f.exit_status = error.status == LUPREP_ERR_CANCELLED ? kExitInterrupted : kExitFailure;
    f.count = error.count;
    if (is_reader_status(error.status)) {
        f.line = error.line;  // already 1-based
        f.what = error.reason[0] != '\0' ? error.reason : luprep_status_string(error.status);
    } else {
        f.what = pivoting_reason(error);
    }
    f.row = error.row >= 0 ? error.row + 1 : -1;
    f.column = error.col >= 0 ? error.col + 1 : -1;
    return f;
}

std::string error_line(const Failure &f) {
    std::string text = "luprep: ";
    if (!f.file.empty()) {
        text += f.file;
        if (f.line > 0) text += ":" + std::to_string(f.line);
        text += ": ";
    }
    text += f.what;
    if (f.exit_status == kExitUsage) text += " (try 'luprep --help')";
    return text;
}

}  // namespace luprep_tool
