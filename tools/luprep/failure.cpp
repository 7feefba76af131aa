// Failures in the words of the person who runs the tool: built from the library's structured
// error record (status, row, column, line, count, values), with rows and columns counted from 1
// as in the file, and printed as "luprep: FILE:LINE: what is wrong".
#include <charconv>
#include <cmath>

#include "tool.h"

namespace luprep_tool {
namespace {

// The stable token of a library status, for --json (the library's table names it).
const char *status_code(int status) {
#define LUPREP_STATUS_TOKEN_(name, value, token, message) \
    case value:                                          \
        return token;
    switch (status) {
        LUPREP_STATUS_TABLE(LUPREP_STATUS_TOKEN_)
        default:
            return "error";
    }
#undef LUPREP_STATUS_TOKEN_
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
    // Built before the index is known to be valid: a row of -1 gives "row 0" here. Each case below
    // therefore tests the indices it prints before it uses these strings.
    const std::string row = "row " + with_commas(e.row + 1);
    const std::string column = "column " + with_commas(e.col + 1);
    switch (e.status) {
        case LUPREP_ERR_EMPTY_ROW:
            // Without a row to name, break leaves the switch for the general text at the end of
            // the function.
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
            // A NaN as the second value marks a mirror entry that is absent, as opposed to one of
            // a different magnitude. With row 2 and col 4 the text names row 3, column 5 and the
            // missing mirror in row 5, column 3.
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
    // Reached by statuses without wording of their own and by records that lack an index. The
    // record's own reason is preferred because the status string knows only the kind of failure.
    if (e.reason[0] != '\0') return e.reason;
    return luprep_status_string(e.status);
}

// The reader's and writer's own codes, whose reason is already the words to print.
bool is_reader_status(int status) {
    return status >= LUPREP_MM_ERR_OPEN && status <= LUPREP_MM_ERR_INVALID_MATRIX;
}

}  // namespace

std::string with_commas(int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    // Works from the right, so an inserted comma never shifts the positions still to be visited.
    // For 1234567, at = 7 gives 1234,567, at = 4 gives 1,234,567, and at = 1 ends the loop.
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
    f.line = error.line;  // already 1-based; -1 from static pivoting
    if (is_reader_status(error.status)) {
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
        // The line number appears only together with a file name, and only when positive.
        if (f.line > 0) text += ":" + std::to_string(f.line);
        text += ": ";
    }
    text += f.what;
    if (f.exit_status == kExitUsage) text += " (try 'luprep --help')";
    return text;
}

}  // namespace luprep_tool
