// Filling the structured error record of the embedding API (internal).
#ifndef LUPREP_BASE_ERROR_H
#define LUPREP_BASE_ERROR_H

#include <cstdint>

#include <luprep/api.h>

#include "base/report.h"

namespace luprep::detail {

// Marks *error as "no error": status 0, every index -1, values NaN, empty texts. error may be
// null.
void error_clear(luprep_error *error);

// Fills *error (when not null) with the status, the indices (-1 for none) and the formatted
// one-line message, which is also the reason. Returns status.
int error_set(luprep_error *error, int status, int64_t row, int64_t col, int64_t position,
              const char *format, ...) LUPREP_PRINTF_LIKE(6, 7);

// The shortest decimal text that reads back as the same double ("-0.8341818", "1e-300",
// "nan", "-inf"), in text[0 ..]; returns text.
const char *shortest_double(double value, char (&text)[32]);

}  // namespace luprep::detail

#endif  // LUPREP_BASE_ERROR_H
