// Shared pieces of the Matrix Market reader (internal): the error sink, the line source, the
// parsed header and the triplet arrays that the entry parser fills and the assembler sorts.
#ifndef LUPREP_IO_MM_INTERNAL_H
#define LUPREP_IO_MM_INTERNAL_H

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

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

// ' ', '\t' or '\r' (one shift and test rather than three comparisons: the hot loop asks often).
inline bool is_blank(char c) {
    constexpr uint64_t kBlanks = (1ull << ' ') | (1ull << '\t') | (1ull << '\r');
    const unsigned char u = (unsigned char)c;
    return u <= ' ' && ((kBlanks >> u) & 1) != 0;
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

#if defined(__GNUC__)
#define LUPREP_ALWAYS_INLINE __attribute__((always_inline))
#else
#define LUPREP_ALWAYS_INLINE
#endif

// ---- decimal digits, eight at a time ----
// These read 8 bytes at a time and so need readable bytes behind the last byte they look at
// (8, or 24 for runs of up to 24 digits), which the line source guarantees (it pads its
// chunk: kPad).

// 10^k for k = 0 .. 19, all that fit in 64 bits.
// clang-format off
inline constexpr uint64_t kPowerOf10[20] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
    1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull};
// clang-format on

// The 8 bytes at p as digit values (byte k = p[k] - '0'); returns how many of them, from the
// first on, are decimal digits (0 .. 8).
inline int leading_digits(const char *p, uint64_t *digits) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    *digits = x - 0x3030303030303030ull;
    // High bit of a byte set when it is below '0' or above '9'. Borrows and carries only move
    // towards later bytes, so the first non-digit and every digit before it are exact.
    const uint64_t non_digit = (*digits | (x + 0x4646464646464646ull)) & 0x8080808080808080ull;
    // Byte k flagged: bit 8k after the shift, so (8k + 1) / 8 = k; none: bit 63 gives 8. No
    // branch: lengths vary from number to number.
    return (__builtin_ctzll((non_digit >> 7) | ((uint64_t)1 << 63)) + 1) / 8;
}

// The number written by the first `length` (0 .. 8) digit values of `digits` (first digit in
// the lowest byte): the digits are moved to the top bytes (zeros below act as leading zeros)
// and neighbouring lanes are combined, 2, 4, then 8 digits at a time.
inline uint64_t digits_value(uint64_t digits, int length) {
    // Length 0 gives 0 by a mask rather than by a branch (or a shift by 64, undefined).
    uint64_t v = (digits << ((8 * (8 - length)) & 63)) & (0 - (uint64_t)(length != 0));
    v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return (v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

// Appends the run of decimal digits at p (ended by any byte that is not a digit) to *w, as
// *w = *w * 10^length + run, moves p behind the run and returns its length. *w wraps around
// (harmlessly: callers check the length) when the run is too long for 64 bits.
inline int64_t digit_run(const char *&p, uint64_t *w) {
    int64_t total = 0;
    for (;;) {
        uint64_t digits;
        const int length = leading_digits(p, &digits);
        if (length == 0) return total;
        *w = *w * kPowerOf10[length] + digits_value(digits, length);
        p += length;
        total += length;
        if (length < 8) return total;
    }
}

// Parses the unsigned decimal integer that starts at p and ends at a blank or at end into
// *value, moving p behind it. No sign is accepted.
inline Count parse_count(const char *&p, const char *end, int64_t *value) {
    uint64_t digits;
    const int length = leading_digits(p, &digits);
    if (length == 0) return Count::kNotNumber;
    uint64_t v = digits_value(digits, length);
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

// The run of up to 24 digits at p (ended by any byte that is not a digit, or cut after 24) as
// *value; returns its length, 24 meaning "maybe longer". Three words are converted side by side
// and combined by their lengths, without a branch: run lengths vary from number to number,
// and mispredicted branches would cost more than the work saved. *first gets the digit values
// of the first word (for counting leading zeros).
LUPREP_ALWAYS_INLINE inline int digits_up_to_24(const char *p, uint64_t *value, uint64_t *first) {
    uint64_t d1, d2, d3;
    const int l1 = leading_digits(p, &d1);
    const int l2 = leading_digits(p + 8, &d2);
    const int l3 = leading_digits(p + 16, &d3);
    // The second word counts when the first is all digits, the third when the second is too
    // (masks, not conditions, which the compiler might turn into branches).
    const int m2 = l2 & -(int)(l1 == 8);
    const int m3 = l3 & -(int)(m2 == 8);
    *first = d1;
    *value = (digits_value(d1, l1) * kPowerOf10[m2] + digits_value(d2, m2)) * kPowerOf10[m3] +
             digits_value(d3, m3);
    return l1 + m2 + m3;
}

// How many of the first `length` digit values in `digits` (at most 8) are zeros.
inline int leading_zero_digits(uint64_t digits, int length) {
    // High bit of a byte set when the byte is not zero (digit values are at most 9).
    const uint64_t nonzero = ((digits + 0x7F7F7F7F7F7F7F7Full) | digits) & 0x8080808080808080ull;
    const int zeros = nonzero ? __builtin_ctzll(nonzero) / 8 : 8;
    return zeros < length ? zeros : length;
}

// 10^k for k = 0 .. 22: the powers of ten that are exact doubles (5^22 < 2^53).
inline constexpr double kExactPowerOf10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether long double is the x87 format with a 64-bit significand (so that every 64-bit
// integer and 10^k up to k = 27, 5^27 < 2^64, are exact in it).
constexpr bool kX87LongDouble = LDBL_MANT_DIG == 64;

// 10^k for k = 0 .. 27 in long double (exact when kX87LongDouble).
inline constexpr long double kExactPowerOf10Long[28] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
    1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// What the shortcuts of parse_decimal_fast may use in the current floating-point environment:
// none unless rounding is to nearest; the long double step only where long double is x87 and
// its precision is the full 64 bits (not so under a 53-bit precision setting, or in a
// simulator such as valgrind, which computes long doubles as doubles). Checked once per file;
// values that may not take a shortcut go to std::from_chars.
enum class Shortcuts { kNone, kDouble, kDoubleAndLong };
Shortcuts decimal_shortcuts();

// The common decimal number "[-]digits[.digits][(e|E)[+|-]digits]" (or "[-].digits...") at p,
// converted exactly as std::from_chars converts it (to the nearest double, ties to even), when
// that is cheap. Its significand w (the digits without the point) and decimal exponent e are
// read in a few word-wide steps; then, when w has at most 19 significant digits:
//  - w <= 2^53 and |e| <= 22: w and 10^|e| are exact doubles, and the one rounding of w * 10^e
//    or w / 10^-e is the correctly rounded value (Clinger's fast path);
//  - otherwise, with x87 long doubles and |e| <= 27: w and 10^|e| are exact long doubles, and
//    w * 10^e or w / 10^-e is rounded once to 64 bits, y. Rounding y again to 53 bits gives
//    the correctly rounded value unless y lies exactly halfway between two doubles: the
//    halfway points are themselves on the 64-bit grid, so any other y lies on the same side of
//    every one of them as the exact value (it is within half a 64-bit unit of it, while they
//    are a whole unit or more away). Halfway cases are left to from_chars.
// Both need the environment that `shortcuts` (from decimal_shortcuts) describes; the caller
// does not call this at all when it is kNone.
// The sign is applied last, as rounding to nearest is symmetric. Returns true with *out set
// and p moved behind the number (to where from_chars would stop); returns false, p unchanged,
// for everything else (long runs of digits, large exponents, no digit, "inf", "nan", a '+'):
// the caller then hands the token to std::from_chars. Needs 24 readable bytes behind p and
// behind the point, and 8 behind the 'e'.
LUPREP_ALWAYS_INLINE inline bool parse_decimal_fast(const char *&p, Shortcuts shortcuts,
                                                    double *out) {
    const char *q = p;
    const bool negative = *q == '-';
    q += negative;
    uint64_t digits;
    int whole_length = leading_digits(q, &digits);
    uint64_t whole = digits_value(digits, whole_length);
    if (whole_length == 8) whole_length = digits_up_to_24(q, &whole, &digits);  // rare: long
    q += whole_length;
    uint64_t w = whole;
    int64_t significant = whole_length;  // counts leading zeros of the whole part: harmless
    int fraction_length = 0;
    if (*q == '.') {
        uint64_t fraction, first;
        fraction_length = digits_up_to_24(q + 1, &fraction, &first);
        if (whole_length + fraction_length == 0 || fraction_length == 24) return false;
        q += 1 + fraction_length;
        // "0.000123": neither the whole part nor the zeros after the point are significant.
        // Masks rather than a branch: values below and above 1 are mixed in most files.
        const int zero_whole = -(int)(whole == 0);
        significant = (whole_length & ~zero_whole) + fraction_length -
                      (leading_zero_digits(first, fraction_length) & zero_whole);
        w = whole * kPowerOf10[fraction_length < 20 ? fraction_length : 19] + fraction;
    } else if (whole_length == 0) {
        return false;  // not a single digit
    }
    if (whole_length == 24 || significant > 19) return false;  // w may not fit in 64 bits
    int64_t exponent = -fraction_length;
    if ((*q | 0x20) == 'e') {  // 'e' or 'E'
        const char *e = q + 1;
        const bool minus = *e == '-';
        e += minus || *e == '+';
        const int length = leading_digits(e, &digits);
        // No digit: from_chars stops at the 'e' (the caller's check then refuses the token).
        // Many digits: rare, and left to from_chars with the rest.
        if (length == 0 || length > 4) return false;
        const int64_t magnitude = (int64_t)digits_value(digits, length);
        exponent += (magnitude ^ -(int64_t)minus) + (int64_t)minus;  // -magnitude when minus
        q = e + length;
    }
    double v;
    if (w <= ((uint64_t)1 << 53) && exponent >= -22 && exponent <= 22) {
        v = (double)w;
        v = exponent < 0 ? v / kExactPowerOf10[-exponent] : v * kExactPowerOf10[exponent];
    } else if (kX87LongDouble && shortcuts == Shortcuts::kDoubleAndLong && exponent >= -27 &&
               exponent <= 27) {
        long double y = (long double)w;
        y = exponent < 0 ? y / kExactPowerOf10Long[-exponent] : y * kExactPowerOf10Long[exponent];
        uint64_t significand;  // the x87 format starts with the 64-bit significand
        std::memcpy(&significand, &y, 8);
        if ((significand & 0x7FF) == 0x400) return false;  // halfway between two doubles
        v = (double)y;
    } else {
        return false;
    }
    uint64_t bits;  // the sign bit set by a mask: signs are as likely as not
    std::memcpy(&bits, &v, 8);
    bits |= (uint64_t)negative << 63;
    std::memcpy(out, &bits, 8);
    p = q;
    return true;
}

// ---- line source: the file's text in chunks, split into lines ----

constexpr size_t kPad = 32;  // zero bytes kept behind the text of a chunk (see leading_digits)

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

// While the rows never decrease (a file written row by row), the row of each triplet is not
// stored: the row counts say it, and the column and value arrays are then already those of the
// CSR matrix. At the first decrease the rows so far are written out from the counts, and from
// then on every triplet stores its row. Pattern files store no values (all are 1.0).
// A symmetric, skew or hermitian file stores its entries as they are in the file, rows
// included: the mirrors are made where they are placed in the CSR rows (they are counted in
// row_count and `expanded` when their originals are stored).
struct Triplets {
    int64_t count = 0;
    int64_t capacity = 0;
    int64_t limit = 0;             // most entries the header allows (L)
    bool mirrored = false;         // symmetric, skew or hermitian
    int64_t expanded = 0;          // entries after expansion (count when not mirrored)
    int64_t *row = nullptr;        // 0-based row (once !rows_in_order); becomes the destination
    int64_t *col = nullptr;        // 0-based column
    double *re = nullptr;          // value, or real part (not for pattern files)
    double *im = nullptr;          // imaginary part (complex files only)
    int64_t *row_count = nullptr;  // n + 1: row_count[i + 1] = triplets of row i
    int64_t last_row = 0;
    int64_t zeros = 0;          // triplets whose value (real part) is 0
    bool rows_in_order = true;  // rows never decrease: the triplets are already CSR
};

// Reallocates t.row, t.col and, where asked, t.re and t.im to `capacity` entries (at least one).
// False when memory runs out; the arrays then stay valid (some may have grown). t.capacity is the
// caller's to set.
inline bool resize_triplets(Triplets &t, int64_t capacity, bool values, bool complex) {
    const size_t bytes = (size_t)(capacity > 0 ? capacity : 1) * 8;
    bool ok = true;
    auto resize = [&](auto *&array) {
        if (!ok) return;
        void *bigger = std::realloc(array, bytes);
        if (bigger == nullptr)
            ok = false;
        else
            array = static_cast<std::remove_reference_t<decltype(array)>>(bigger);
    };
    resize(t.row);
    resize(t.col);
    if (values) resize(t.re);
    if (complex) resize(t.im);
    return ok;
}

void triplets_free(Triplets &t);

// Reads the L entry lines (and trailing comments / blank lines) into t.
int read_entries(Source &s, const Header &h, Triplets &t, const ErrorSink &sink);

// Sorts t into CSR rows keeping the order rules, sums repeats, takes complex magnitudes.
// Consumes t (its arrays are freed or handed to A). Fills A and the counts of info.
int assemble_csr(Triplets &t, const Header &h, CSRMatrix &A, luprep_mm_info &info,
                 const ErrorSink &sink);

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_INTERNAL_H
