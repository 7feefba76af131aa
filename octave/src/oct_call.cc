// Interrupts and errors of library calls from Octave: the table of statuses and the Octave
// error identifiers and messages they become.
#include "oct_call.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <octave/oct.h>
#include <octave/quit.h>

namespace luprep_octave {

namespace {

// A value as Octave prints it in a message: NaN, Inf, -Inf or the shortest "%g" that reads back.
std::string value_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    char text[32];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, x);
        if (std::strtod(text, nullptr) == x) break;
    }
    return text;
}

// The Octave error of a failed call: an identifier and a message "WHO: ..." in Octave's style,
// rows and columns from 1.
[[noreturn]] void raise(const char *who, const luprep_error &e) {
    const long long row = e.row + 1, col = e.col + 1;
    switch (e.status) {
        case LUPREP_ERR_EMPTY_ROW:
            error_with_id("luprep:emptyRow", "%s: row %lld of A has no nonzero elements", who, row);
        case LUPREP_ERR_ZERO_ROW:  // explicit zeros are dropped: the row's values are NaN
            error_with_id("luprep:nonFinite",
                          "%s: A must not contain NaN or Inf, but row %lld of A holds NaN only",
                          who, row);
        case LUPREP_ERR_NONFINITE_VALUE:
            error_with_id("luprep:nonFinite", "%s: A must not contain NaN or Inf, but A(%lld,%lld) is %s",
                          who, row, col, value_text(e.values[0]).c_str());
        case LUPREP_ERR_NOT_SYMMETRIC:
            if (std::isnan(e.values[1]))
                error_with_id("luprep:notSymmetric",
                              "%s: A must be symmetric in magnitude, but A(%lld,%lld) is %s and "
                              "A(%lld,%lld) is zero",
                              who, row, col, value_text(e.values[0]).c_str(), col, row);
            error_with_id("luprep:notSymmetric",
                          "%s: A must be symmetric in magnitude, but A(%lld,%lld) is %s and "
                          "A(%lld,%lld) is %s",
                          who, row, col, value_text(e.values[0]).c_str(), col, row,
                          value_text(e.values[1]).c_str());
        case LUPREP_ERR_NOT_SQUARE:
            error_with_id("luprep:notSquare", "%s: A must be a square matrix for this form",
                          who);
        case LUPREP_ERR_FACTOR_RANGE:
            error_with_id("luprep:factorRange",
                          "%s: the factor of %s %lld cannot be a normal double (the magnitudes "
                          "of A span too wide a range)",
                          who, e.row >= 0 ? "row" : "column", e.row >= 0 ? row : col);
        case LUPREP_ERR_INVALID_ARGUMENT:
            error_with_id("luprep:invalidOption", "%s: %s", who, e.message);
        case LUPREP_ERR_OUT_OF_MEMORY:
            error_with_id("luprep:outOfMemory", "%s: out of memory", who);
        case LUPREP_ERR_CANCELLED:
            error_with_id("luprep:cancelled", "%s: the call was cancelled", who);
        case LUPREP_MM_ERR_OPEN:
            error_with_id("luprep:cannotOpen", "%s: %s", who, e.message);
        case LUPREP_MM_ERR_WRITE:
            error_with_id("luprep:cannotWrite", "%s: %s", who, e.message);
        case LUPREP_MM_ERR_INVALID_MATRIX:
            error_with_id("luprep:invalidMatrix", "%s: %s", who, e.message);
        case LUPREP_MM_ERR_READ:
        case LUPREP_MM_ERR_BANNER:
        case LUPREP_MM_ERR_ARRAY_FORMAT:
        case LUPREP_MM_ERR_NOT_SQUARE:
        case LUPREP_MM_ERR_SIZE_LINE:
        case LUPREP_MM_ERR_ENTRY:
        case LUPREP_MM_ERR_INDEX:
        case LUPREP_MM_ERR_COUNT:
        case LUPREP_MM_ERR_VALUE:
        case LUPREP_MM_ERR_SYMMETRY:
        case LUPREP_MM_ERR_OVERFLOW:
            error_with_id("luprep:badFile", "%s: %s", who, e.message);
        default:  // records this face never builds (indices, pointers, sizes)
            error_with_id("luprep:internal", "%s: %s (%s)", who, e.message,
                          luprep_status_string(e.status));
    }
}

}  // namespace

LibraryCall::LibraryCall(const char *who, int threads) : who_(who) {
    options_.size = sizeof options_;
    options_.num_threads = threads;
    options_.accept_empty_rows = 1;
    options_.progress = poll_interrupt;
    options_.progress_data = this;
}

// Called on Octave's thread about every 100 ms: stops the call when Octave's signal handler has
// seen Ctrl-C. The signal stays pending, for check() to hand to Octave once the library has
// released everything (no C++ exception may cross the C API).
int LibraryCall::poll_interrupt(const luprep_progress *, void *data) {
    auto *call = static_cast<LibraryCall *>(data);
    if (octave_signal_caught || octave_interrupt_state > 0) call->interrupted_ = true;
    return call->interrupted_ ? 1 : 0;
}

void LibraryCall::check(int status) {
    if (status == LUPREP_OK) return;
    if (status == LUPREP_ERR_CANCELLED && interrupted_) {
        octave_quit();  // throws octave::interrupt_exception
        if (octave_interrupt_state > 0) throw octave::interrupt_exception();
    }
    raise(who_, error_);
}

}  // namespace luprep_octave
