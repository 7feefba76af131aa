// Filling the structured error record of the embedding API (internal).
#ifndef LUPREP_BASE_ERROR_H
#define LUPREP_BASE_ERROR_H

#include <cstdint>
#include <exception>
#include <new>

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

// call(), a step that returns a status, with no exception let out: none may cross the C
// interface. Where the library allocates with malloc it reports the array it could not have; an
// allocation made by operator new (a container's, a thread's) that fails throws std::bad_alloc,
// which becomes LUPREP_ERR_OUT_OF_MEMORY here, "out of memory in <what>"; any other exception
// (a thread the system refuses) becomes the same status, its text added. The frames between
// the throw and here release what they hold (they own it through destructors).
template <typename Call>
int status_without_exceptions(luprep_error *error, const char *what, Call call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return error_set(error, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1, "out of memory in %s", what);
    } catch (const std::exception &e) {
        return error_set(error, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1,
                         "out of memory or another resource in %s: %s", what, e.what());
    } catch (...) {
        return error_set(error, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1,
                         "out of memory or another resource in %s", what);
    }
}

}  // namespace luprep::detail

#endif  // LUPREP_BASE_ERROR_H
