// Tokens of Matrix Market text (internal): blanks, unsigned counts and indices read eight
// digits at a time. The word-wide readers need readable bytes behind the last byte they look
// at (8, or 24 for runs of up to 24 digits): the text buffers of the reader keep kPad zero
// bytes behind their text.
#ifndef LUPREP_IO_MM_TOKENS_H
#define LUPREP_IO_MM_TOKENS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace luprep::io {

constexpr size_t kPad = 32;  // zero bytes kept behind the text of a buffer (see leading_digits)

#if defined(__GNUC__)
#define LUPREP_ALWAYS_INLINE __attribute__((always_inline))
#else
#define LUPREP_ALWAYS_INLINE
#endif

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

// ---- decimal digits, eight at a time ----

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

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_TOKENS_H
