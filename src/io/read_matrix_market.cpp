// Matrix Market reader entry points: the one with options and a structured error over
// read_matrix, the process-ending wrapper for the solver's main program, and the release of the
// record's arrays.
#include <cstdlib>

#include <luprep/matrix_market.h>

#include "base/error.h"
#include "base/report.h"
#include "io/mm_error.h"
#include "io/mm_read.h"

using namespace luprep::io;

namespace {

const char *path_or_null(const char *path) {
    return path ? path : "(null)";
}

}  // namespace

extern "C" int luprep_mm_read(const char *path, const luprep_options *options, CSRMatrix *A,
                              luprep_mm_info *info, luprep_error *error) {
    Failure f;
    const int status = status_without_exceptions(
        f, "the reader", [&] { return read_matrix(path, options, A, info, f); });
    if (status == LUPREP_OK)
        luprep::detail::error_clear(error);
    else
        report_failure(f, path_or_null(path), error);
    return status;
}

extern "C" void read_matrix_market(const char *path, CSRMatrix *A, luprep_mm_info *info) {
    luprep_error error;
    if (luprep_mm_read(path, nullptr, A, info, &error) != LUPREP_OK)
        LUPREP_FATAL("%s\n", error.message);
}

extern "C" void luprep_free_csr_matrix(CSRMatrix *A) {
    if (A == nullptr) return;
    std::free(A->row_pointers);
    std::free(A->col_indices);
    std::free(A->csr_values);
    *A = CSRMatrix{};
}
