// Shared pieces of the Matrix Market reader (internal): the error sink, the line source, the
// parsed header and the triplet arrays that the entry parser fills and the assembler sorts.
#ifndef LUPREP_IO_MM_INTERNAL_H
#define LUPREP_IO_MM_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <luprep/matrix_market.h>

#include "base/report.h"

namespace luprep::io {

// Where a failure is written: "path:line: reason" into message[0 .. size-1].
struct ErrorSink {
    const char *path = nullptr;
    char *message = nullptr;
    size_t size = 0;
};

// Writes "path:line: reason" (line > 0) or "path: reason" into the sink; returns code.
int fail(const ErrorSink &sink, int code, int64_t line, const char *format, ...)
    LUPREP_PRINTF_LIKE(4, 5);

// Copies the token [begin, end) into out[0 .. size-1] for a message: at most 40 bytes, bytes
// that are not printable ASCII shown as '?', "..." when cut. Returns out.
const char *quote_token(const char *begin, const char *end, char *out, size_t size);

// ---- tokens ----

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

inline const char *skip_blanks(const char *p, const char *end) {
    while (p < end && is_blank(*p)) ++p;
    return p;
}

inline const char *token_end(const char *p, const char *end) {
    while (p < end && !is_blank(*p)) ++p;
    return p;
}

enum class Count { kOk, kNotNumber, kOverflow };

// Parses the unsigned decimal integer that starts at p and ends at a blank or at end into
// *value, moving p behind it. No sign is accepted. Needs 8 readable bytes at p, which the line
// source guarantees (it pads its chunk): up to 8 digits are converted at once, the length found
// from the first byte that is not a digit.
inline Count parse_count(const char *&p, const char *end, int64_t *value) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    const uint64_t digits = x - 0x3030303030303030ull;  // per byte: value of a digit
    // High bit of a byte set when it is below '0' or above '9'. Borrows and carries only move
    // towards later bytes, so the first non-digit and every digit before it are exact.
    const uint64_t non_digit = (digits | (x + 0x4646464646464646ull)) & 0x8080808080808080ull;
    const int length = non_digit ? __builtin_ctzll(non_digit) / 8 : 8;
    if (length == 0) return Count::kNotNumber;
    uint64_t v = digits << (8 * (8 - length));  // the digits in the top bytes, zeros below
    v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    v = (v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
    const char *q = p + length;
    bool overflow = false;
    if (length == 8) {
        for (; q < end && (unsigned)(*q - '0') < 10u; ++q) {
            const unsigned digit = (unsigned)(*q - '0');
            if (v > ((uint64_t)INT64_MAX - digit) / 10) overflow = true;
            v = v * 10 + digit;
        }
    }
    if (q > end || (q < end && !is_blank(*q))) return Count::kNotNumber;
    p = q;
    if (overflow) return Count::kOverflow;
    *value = (int64_t)v;
    return Count::kOk;
}

// ---- line source: the file's text in chunks, split into lines ----

constexpr size_t kPad = 8;  // zero bytes kept behind the text of a chunk (see parse_count)

struct Source {
    const char *path = nullptr;
    int fd = -1;          // plain file
    void *gz = nullptr;   // gzFile when the name ends in .gz
    char *buf = nullptr;  // chunk; the unread text is buf[begin .. end-1], then kPad zeros
    size_t cap = 0;
    size_t begin = 0;
    size_t end = 0;
    bool at_eof = false;     // the file has no more bytes
    int64_t line = 0;        // number of the last line handed out (1-based)
    int64_t bytes = 0;       // text bytes read so far
    int64_t file_size = -1;  // bytes of the file on disk, -1 when unknown
    // progress indicator (stderr is a terminal only)
    bool progress = false;
    bool progress_shown = false;
    timespec started{};
    timespec last_drawn{};
};

// Opens path (zlib when it ends in .gz). LUPREP_MM_OK or LUPREP_MM_ERR_OPEN/OUT_OF_MEMORY.
int source_open(Source &s, const char *path, const ErrorSink &sink);
// Closes the file, frees the chunk and clears the progress line. Safe to call twice.
void source_close(Source &s);
// Reads more text behind the unread rest; false at end of file. A read or decompression error,
// or a line longer than the largest chunk, is written to the sink and *status set.
bool source_refill(Source &s, const ErrorSink &sink, int *status);

// Hands out the next line as [*begin, *end) without its '\n' (the last line may lack one) and
// counts it in s.line. Returns false at the end of the text or on an error (*status set).
inline bool next_line(Source &s, const ErrorSink &sink, int *status, const char **begin,
                      const char **end) {
    for (;;) {
        char *p = s.buf + s.begin;
        char *nl = static_cast<char *>(std::memchr(p, '\n', s.end - s.begin));
        if (nl != nullptr) {
            *begin = p;
            *end = nl;
            s.begin = (size_t)(nl - s.buf) + 1;
            ++s.line;
            return true;
        }
        if (!source_refill(s, sink, status)) {
            if (*status != LUPREP_MM_OK || s.begin == s.end) return false;
            *begin = s.buf + s.begin;  // a last line without '\n'
            *end = s.buf + s.end;
            s.begin = s.end;
            ++s.line;
            return true;
        }
    }
}

// ---- header ----

enum class Field { kReal, kInteger, kPattern, kComplex };
enum class Symmetry { kGeneral, kSymmetric, kSkew, kHermitian };

struct Header {
    Field field = Field::kReal;
    Symmetry symmetry = Symmetry::kGeneral;
    int64_t n = 0;         // order (rows = columns)
    int64_t declared = 0;  // L: entry lines
};

// Reads the banner, comments and blank lines, and the size line. LUPREP_MM_OK or a code.
int read_header(Source &s, Header &h, const ErrorSink &sink);

// ---- triplets: the expanded entries in the order of the order rules ----

struct Triplets {
    int64_t count = 0;
    int64_t capacity = 0;
    int64_t limit = 0;             // most entries the header allows (L, or 2L when mirrored)
    int64_t *row = nullptr;        // 0-based row; the assembler turns it into the destination
    int64_t *col = nullptr;        // 0-based column
    double *re = nullptr;          // value, or real part
    double *im = nullptr;          // imaginary part (complex files only)
    int64_t *row_count = nullptr;  // n + 1: row_count[i + 1] = triplets of row i
    int64_t last_row = 0;
    bool rows_in_order = true;  // rows never decrease: the triplets are already CSR
};

void triplets_free(Triplets &t);

// Reads the L entry lines (and trailing comments / blank lines) into t.
int read_entries(Source &s, const Header &h, Triplets &t, const ErrorSink &sink);

// Sorts t into CSR rows keeping the order rules, sums repeats, takes complex magnitudes.
// Consumes t (its arrays are freed or handed to A). Fills A and the counts of info.
int assemble_csr(Triplets &t, const Header &h, CSRMatrix &A, luprep_mm_info &info,
                 const ErrorSink &sink);

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_INTERNAL_H
