// Matrix Market reader entry points: open, header, entries, assemble, close; the process-ending
// form for the solver's main program; the release of the record's arrays.
#include <cstdlib>

#include <luprep/matrix_market.h>

#include "base/report.h"
#include "io/mm_internal.h"

using namespace luprep::io;

namespace {

const char *field_name(Field field) {
    switch (field) {
        case Field::kReal:
            return "real";
        case Field::kInteger:
            return "integer";
        case Field::kPattern:
            return "pattern";
        case Field::kComplex:
            return "complex";
    }
    return "real";
}

const char *symmetry_name(Symmetry symmetry) {
    switch (symmetry) {
        case Symmetry::kGeneral:
            return "general";
        case Symmetry::kSymmetric:
            return "symmetric";
        case Symmetry::kSkew:
            return "skew-symmetric";
        case Symmetry::kHermitian:
            return "hermitian";
    }
    return "general";
}

}  // namespace

extern "C" int luprep_read_matrix_market(const char *path, CSRMatrix *A, luprep_mm_info *info,
                                         char *message, size_t message_size) {
    luprep_set_message(message, message_size, "%s", "");
    const ErrorSink sink{path ? path : "(null)", message, message_size};
    if (path == nullptr || A == nullptr)
        return fail(sink, LUPREP_MM_ERR_NULL_ARGUMENT, 0, "null path or matrix pointer");

    Source source;
    int status = source_open(source, path, sink);
    if (status != LUPREP_MM_OK) return status;
    Header header;
    Triplets triplets;
    status = read_header(source, header, sink);
    if (status == LUPREP_MM_OK) status = read_entries(source, header, triplets, sink);
    luprep_mm_info found{};
    CSRMatrix result{};
    if (status == LUPREP_MM_OK) status = assemble_csr(triplets, header, result, found, sink);
    triplets_free(triplets);
    found.lines = source.line;
    found.bytes_read = source.bytes;
    found.compressed = source.gz != nullptr;
    source_close(source);
    if (status != LUPREP_MM_OK) return status;

    found.field = field_name(header.field);
    found.symmetry = symmetry_name(header.symmetry);
    found.declared_entries = header.declared;
    *A = result;
    if (info) *info = found;
    return LUPREP_MM_OK;
}

extern "C" void read_matrix_market(const char *path, CSRMatrix *A, luprep_mm_info *info) {
    char message[512];
    if (luprep_read_matrix_market(path, A, info, message, sizeof message) != LUPREP_MM_OK)
        LUPREP_FATAL("%s\n", message);
}

extern "C" void luprep_free_csr_matrix(CSRMatrix *A) {
    if (A == nullptr) return;
    std::free(A->row_pointers);
    std::free(A->col_indices);
    std::free(A->csr_values);
    *A = CSRMatrix{};
}
