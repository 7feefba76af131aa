// Matrix Market files from Octave: the reader's record as a sparse matrix with what the reader
// found, and a matrix written row by row through the library's writer.
#include <cstring>
#include <string>

#include <octave/oct.h>
#include <octave/ov-struct.h>

#include <luprep/luprep.h>

#include "oct_call.h"
#include "oct_commands.h"
#include "oct_csr.h"

namespace luprep_octave {

namespace {

// Releases the reader's record however the scope ends.
struct ReadMatrix {
    // Zeroed at the start because the destructor hands the record to the library even when the
    // read failed and check() threw.
    CSRMatrix A{};
    ~ReadMatrix() { luprep_free_csr_matrix(&A); }
};

// Counts become doubles, Octave's usual number type, exact up to 2^53; the two flags become
// logical values through the comparison with 0.
octave_scalar_map info_struct(const luprep_mm_info &info) {
    octave_scalar_map m;
    m.assign("field", std::string(info.field));
    m.assign("symmetry", std::string(info.symmetry));
    m.assign("declared_entries", (double)info.declared_entries);
    m.assign("expanded_entries", (double)info.expanded_entries);
    m.assign("repeats_summed", (double)info.repeats_summed);
    m.assign("explicit_zeros", (double)info.explicit_zeros);
    m.assign("complex_magnitudes", info.complex_magnitudes != 0);
    m.assign("compressed", info.compressed != 0);
    m.assign("lines", (double)info.lines);
    m.assign("bytes_read", (double)info.bytes_read);
    m.assign("mirror_pairs_summed", (double)info.mirror_pairs_summed);
    return m;
}

// Maps the name to the writer's constant by exact match; any other name, "Real" included, raises
// an error instead of returning.
int field_of(const char *who, const std::string &name) {
    if (name == "real") return LUPREP_MM_FIELD_REAL;
    if (name == "integer") return LUPREP_MM_FIELD_INTEGER;
    if (name == "pattern") return LUPREP_MM_FIELD_PATTERN;
    error_with_id("luprep:invalidOption",
                  "%s: FIELD must be \"real\", \"integer\" or \"pattern\", not \"%s\"", who,
                  name.c_str());
}

}  // namespace

octave_value_list mmread_command(const char *who, const octave_value_list &args) {
    const std::string path = args(0).string_value();
    LibraryCall call(who, args(1).int_value());
    ReadMatrix read;
    luprep_mm_info info{};
    // check() throws on failure, so the outputs below are built only from a completed read.
    call.check(luprep_mm_read(path.c_str(), call.options(), &read.A, &info, call.error()));
    octave_value_list out(2);
    // Copies the elements into Octave's own arrays, so the record can be released on return.
    out(0) = sparse_of(read.A);
    out(1) = info_struct(info);
    return out;
}

octave_value_list mmwrite_command(const char *who, const octave_value_list &args) {
    const std::string path = args(0).string_value();
    const octave_value &A = args(1);
    // Must come before csr_of, which would turn 3+4i into its magnitude 5 and let it be written as
    // a real value.
    if (A.iscomplex())
        error_with_id("luprep:invalidType",
                      "%s: A must be real (the writer takes real, integer or pattern fields)", who);
    // Resolved before the conversion, so a wrong name fails without copying the matrix.
    const int field = field_of(who, args(2).string_value());
    const Csr csr = csr_of(A, who);
    LibraryCall call(who, args(3).int_value());
    // S only points into csr's arrays, so csr has to stay alive until the writer returns.
    const CSRMatrix S = csr.view();
    call.check(luprep_write_matrix_market(path.c_str(), &S, field, call.options(), call.error()));
    return octave_value_list();
}

}  // namespace luprep_octave
