// The symmetric form's entry point: static pivoting through luprep_pivot, then the symmetry
// check, the factors and the pivots derived from its outputs.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include <luprep/symmetric.h>

#include "base/at_scope_exit.h"
#include "base/error.h"
#include "base/run_control.h"
#include "preprocess/symmetric_internal.h"

namespace luprep::detail {
namespace {

// Derives one scaling factor per index and a list of 1x1 and 2x2 pivots from a static pivoting
// run. The matrix goes through luprep_pivot first, then a symmetry probe, and only a matrix that
// passes both reaches the factors and then the pivots, which read those factors. The status
// variable carries the first failure past the later steps to one shared cleanup and reporting
// block. Two scope guards own the memory until the result record takes it over, so an early return
// or an exception leaks nothing.
constexpr int64_t kNoIndex = -1;

// A NaN in d.mirror marks a mirror entry that is not stored, which selects the shorter message.
// The status is returned as a constant, so the caller gets it even when error is null.
int report_asymmetry(luprep_error *error, const SymmetryDefect &d) {
    const long row = (long)d.row, col = (long)d.col, pos = (long)d.position;
    // Two buffers, because the second message prints both numbers in a single call.
    char value[32], mirror[32];
    shortest_double(d.value, value);
    if (std::isnan(d.mirror)) {
        error_set(error, LUPREP_ERR_NOT_SYMMETRIC, d.row, d.col, d.position,
                  "the matrix is not symmetric: row %ld, column %ld (position %ld) holds %s "
                  "but row %ld, column %ld is not stored",
                  row, col, pos, value, col, row);
    } else {
        error_set(error, LUPREP_ERR_NOT_SYMMETRIC, d.row, d.col, d.position,
                  "the matrix is not symmetric: row %ld, column %ld (position %ld) holds %s "
                  "but row %ld, column %ld holds %s",
                  row, col, pos, value, col, row, shortest_double(d.mirror, mirror));
    }
    // The values are written straight into the record here, so a null error has to be skipped
    // explicitly.
    if (error != nullptr) {
        error->values[0] = d.value;
        error->values[1] = d.mirror;
    }
    return LUPREP_ERR_NOT_SYMMETRIC;
}


// luprep_symmetric_pivot on a result record that is zeroed.
int symmetric_pivot(const CSRMatrix *S, const luprep_options *options,
                    luprep_symmetric_result *result, luprep_error *error) {
    // Static pivoting first: every input it refuses is refused as luprep_pivot refuses it. Then
    // the probe, on the threads the options give for the stored entries.
    RunControl control(options);
    // Zeroed before the guard below is set up, since that guard also runs when luprep_pivot fails.
    luprep_pivot_result pivoted{};
    const auto free_pivoted = at_scope_exit([&] { luprep_free_pivot_result(&pivoted); });
    int status = luprep_pivot(S, options, &pivoted, error);
    if (status != LUPREP_OK) return status;
    const ProbeOutcome probe = probe_symmetry(*S, control.threads_for(S->nnz), control);
    // Cancellation is tested before probe.symmetric is read, so an interrupted probe is not
    // reported as an asymmetry.
    if (control.cancelled()) status = LUPREP_ERR_CANCELLED;

    SymmetryDefect defect;
    bool stored_zero = probe.stored_zero;
    // The probe gives only a verdict; this further pass finds the entry to report and runs only
    // after a negative one. Its return value becomes the status.
    if (status == LUPREP_OK && !probe.symmetric) {
        status = name_first_asymmetry(*S, control, &defect, &stored_zero);
    }
    // Three new arrays: the factors, the pivots and the cycle walk's scratch (static pivoting's
    // own outputs stay in the result as they are).
    const int64_t n = pivoted.n;
    // An empty matrix still asks for one element (n = 0 gives 8 bytes), because malloc(0) may
    // return null and would then look like a failed allocation.
    const size_t bytes = (size_t)(n > 0 ? n : 1) * sizeof(int64_t);
    double *scale = nullptr;
    int64_t *pivots = nullptr, *scratch = nullptr;
    if (status == LUPREP_OK) {
        // Once a status is set, later calls do nothing, so defect keeps the name and size of the
        // first array that failed and the remaining pointers stay null.
        const auto take = [&](auto *&array, const char *name) {
            if (status != LUPREP_OK) return;
            array = static_cast<std::remove_reference_t<decltype(*array)> *>(std::malloc(bytes));
            if (array != nullptr) return;
            status = LUPREP_ERR_OUT_OF_MEMORY;
            defect.failed_array = name;
            defect.failed_bytes = (int64_t)bytes;
        };
        take(scale, "scale");
        take(pivots, "pivots");
        take(scratch, "pivot scratch");
    }
    // Pointers never allocated are still null here, and free ignores null, so one block serves
    // every failure.
    if (status != LUPREP_OK) {
        std::free(scale);
        std::free(pivots);
        std::free(scratch);
        if (status == LUPREP_ERR_NOT_SYMMETRIC) return report_asymmetry(error, defect);
        if (status == LUPREP_ERR_CANCELLED) {
            return error_set(error, status, kNoIndex, kNoIndex, kNoIndex,
                             "symmetric pivoting cancelled by the progress callback");
        }
        return error_set(error, status, kNoIndex, kNoIndex, kNoIndex,
                         "out of memory allocating the %s (%ld bytes) for n = %ld, nnz = %ld",
                         defect.failed_array ? defect.failed_array : "symmetry check's arrays",
                         (long)defect.failed_bytes, (long)n, (long)S->nnz);
    }

    // The pivots' own scratch comes from operator new: should it fail, the arrays above are
    // released as the exception leaves.
    bool handed_over = false;
    // The scratch is released on every exit, the two output arrays only while handed_over is
    // false.
    const auto free_outputs = at_scope_exit([&] {
        std::free(scratch);
        if (handed_over) return;
        std::free(scale);
        std::free(pivots);
    });
    const bool complete = pivoted.matched == n;
    symmetric_scale(*S, pivoted.perm, pivoted.iperm, pivoted.row_scale, pivoted.col_scale, complete,
                    stored_zero, control, scale);
    // The cycle walk gets a copy as its scratch, so that pivoted.iperm reaches the caller
    // unchanged. The test on n keeps memcpy from being called for an empty matrix, whose pointers
    // may be null.
    if (n > 0) std::memcpy(scratch, pivoted.iperm, (size_t)n * sizeof(int64_t));
    // Must follow symmetric_scale, which fills the scale array read here. A single cycle of three
    // indices, for example, gives one pair and one 1x1 pivot, and 2 * 1 + 1 = 3 = n.
    symmetric_pivots(*S, scale, pivoted.perm, scratch, complete, pivots, &result->num_1x1,
                     &result->num_2x2, &result->num_1x1_zero_diagonal);
    handed_over = true;
    result->pivot = pivoted;
    result->scale = scale;
    result->pivots = pivots;
    // The assignment to result->pivot copied only the pointers, so without this reset the
    // free_pivoted guard would free arrays the caller now owns.
    pivoted = luprep_pivot_result{};  // handed over
    return LUPREP_OK;
}

}  // namespace
}  // namespace luprep::detail

using namespace luprep::detail;

extern "C" int luprep_symmetric_pivot(const CSRMatrix *S, const luprep_options *options,
                                      luprep_symmetric_result *result, luprep_error *error) {
    // Checked before the record is zeroed, as that write needs a valid pointer.
    if (result == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, kNoIndex, kNoIndex, kNoIndex,
                         "null pointer passed for the result");
    }
    *result = luprep_symmetric_result{};
    // Exceptions are turned into a status here, so none crosses the C interface.
    return status_without_exceptions(error, "symmetric pivoting",
                                     [&] { return symmetric_pivot(S, options, result, error); });
}

// The final reset leaves null pointers behind, which is what makes a second call harmless.
extern "C" void luprep_free_symmetric_result(luprep_symmetric_result *result) {
    if (result == nullptr) return;
    luprep_free_pivot_result(&result->pivot);
    std::free(result->scale);
    std::free(result->pivots);
    *result = luprep_symmetric_result{};
}
