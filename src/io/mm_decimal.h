// Decimal text to double (internal): the exact conversion of the reader's values.
#ifndef LUPREP_IO_MM_DECIMAL_H
#define LUPREP_IO_MM_DECIMAL_H

#include <cfloat>
#include <cstdint>
#include <cstring>

#include "io/mm_tokens.h"

namespace luprep::io {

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

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_DECIMAL_H
