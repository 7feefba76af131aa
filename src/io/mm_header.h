// Header of a Matrix Market file (internal): the banner's field and symmetry, the size line.
#ifndef LUPREP_IO_MM_HEADER_H
#define LUPREP_IO_MM_HEADER_H

#include <cstdint>

#include "io/mm_error.h"
#include "io/mm_source.h"

namespace luprep::io {

enum class Field { kReal, kInteger, kPattern, kComplex };
enum class Symmetry { kGeneral, kSymmetric, kSkew, kHermitian };

struct Header {
    Field field = Field::kReal;
    Symmetry symmetry = Symmetry::kGeneral;
    int64_t n = 0;          // rows
    int64_t cols = 0;       // columns (n for a symmetric, skew-symmetric or hermitian file)
    int64_t declared = 0;   // L: entry lines
    int64_t size_line = 0;  // line of the size line (arrays sized by it name it when they fail)
};

// The banner's words for a field and a symmetry ("real", "skew-symmetric", ...).
const char *field_name(Field field);
const char *symmetry_name(Symmetry symmetry);

// Reads the banner, comments and blank lines, and the size line. LUPREP_OK or a code.
int read_header(Source &s, Header &h, const ErrorSink &sink);

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_HEADER_H
