// Entry lines of a Matrix Market file into triplets, in the order of the order rules: each
// entry where it stands in the file, its mirror (symmetric, skew, hermitian) right behind it.
//
// This is the hot loop of the reader: the plain lines are parsed in place in the chunk, indices
// eight digits at a time and values by Clinger's fast path where it is exact, otherwise by
// std::from_chars (correctly rounded, no locale); any other line goes through a careful parser
// that says what is wrong.
#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <type_traits>

#include "io/mm_internal.h"

namespace luprep::io {
namespace {

enum class Value { kOk, kNotNumber, kNotFinite, kOutOfRange };

// Parses the value token at p (ending at a blank or at end) into *out and moves p behind it.
// An integer field accepts only [+-]digits; a leading '+' is allowed for both.
inline Value parse_value(const char *&p, const char *end, bool integer, double *out) {
    const char *q = p;
    if (q < end && *q == '+') {
        ++q;
        if (q < end && *q == '-') return Value::kNotNumber;
    }
    if (integer) {
        const char *d = (q < end && *q == '-') ? q + 1 : q;
        const char *digits = d;
        while (d < end && (unsigned)(*d - '0') < 10u) ++d;
        if (d == digits || (d < end && !is_blank(*d))) return Value::kNotNumber;
    }
    const std::from_chars_result r = std::from_chars(q, end, *out);
    if (r.ptr == q || (r.ptr < end && !is_blank(*r.ptr))) return Value::kNotNumber;
    p = r.ptr;
    if (r.ec == std::errc::result_out_of_range) return Value::kOutOfRange;
    if (!std::isfinite(*out)) return Value::kNotFinite;
    return Value::kOk;
}

// The reader's view of one file while its entries are read.
struct EntryReader {
    Source &s;
    const Header &h;
    Triplets &t;
    const ErrorSink &sink;
    const char *line_begin = nullptr;
    const char *line_end = nullptr;
    Shortcuts shortcuts = Shortcuts::kNone;  // of parse_decimal_fast
};

const char *entry_form(Field field) {
    switch (field) {
        case Field::kPattern:
            return "row column";
        case Field::kComplex:
            return "row column real imaginary";
        default:
            return "row column value";
    }
}

int bad_line(const EntryReader &r) {
    char shown[48];
    return fail(r.sink, LUPREP_MM_ERR_ENTRY, r.s.line, "entry line must be \"%s\", found '%s'",
                entry_form(r.h.field), quote_token(r.line_begin, r.line_end, shown, sizeof shown));
}

// Reads one index (row or column) into *value (0-based).
int read_index(const EntryReader &r, const char *&p, const char *what, int64_t *value) {
    p = skip_blanks(p, r.line_end);
    const char *start = p;
    int64_t one_based = 0;
    const Count c = parse_count(p, r.line_end, &one_based);
    if (c == Count::kNotNumber) return bad_line(r);
    if (c == Count::kOverflow || one_based < 1 || one_based > r.h.n) {
        char shown[48];
        return fail(r.sink, LUPREP_MM_ERR_INDEX, r.s.line, "%s index %s is outside 1 .. %lld", what,
                    quote_token(start, token_end(start, r.line_end), shown, sizeof shown),
                    (long long)r.h.n);
    }
    *value = one_based - 1;
    return LUPREP_MM_OK;
}

// Reads one value token into *out.
int read_value(const EntryReader &r, const char *&p, double *out) {
    p = skip_blanks(p, r.line_end);
    const char *start = p;
    const Value v = parse_value(p, r.line_end, r.h.field == Field::kInteger, out);
    if (v == Value::kOk) return LUPREP_MM_OK;
    if (v == Value::kNotNumber) {
        if (start == r.line_end) return bad_line(r);  // missing
        char shown[48];
        return fail(r.sink, LUPREP_MM_ERR_ENTRY, r.s.line, "value '%s' is not %s",
                    quote_token(start, token_end(start, r.line_end), shown, sizeof shown),
                    r.h.field == Field::kInteger ? "an integer" : "a number");
    }
    char shown[48];
    quote_token(start, p, shown, sizeof shown);
    if (v == Value::kNotFinite)
        return fail(r.sink, LUPREP_MM_ERR_VALUE, r.s.line, "value '%s' is not a finite number",
                    shown);
    // Out of range: tell overflow from underflow (rare path, so strtod on a copy is fine).
    char copy[400];
    const size_t length = std::min((size_t)(p - start), sizeof copy - 1);
    std::memcpy(copy, start, length);
    copy[length] = '\0';
    const bool too_large = std::fabs(std::strtod(copy, nullptr)) > 1.0;
    return fail(r.sink, LUPREP_MM_ERR_VALUE, r.s.line,
                too_large ? "value '%s' is too large for a double"
                          : "value '%s' is too small for a double (it would become zero)",
                shown);
}

// Makes room for `need` more triplets: capacity doubles, never beyond t.limit.
int grow(EntryReader &r, int64_t need) {
    Triplets &t = r.t;
    int64_t capacity = t.capacity < 4096 ? 4096 : 2 * t.capacity;
    if (capacity > t.limit) capacity = t.limit;
    if (capacity < t.count + need) capacity = t.count + need;
    if (!resize_triplets(t, capacity, true, r.h.field == Field::kComplex))
        return fail(r.sink, LUPREP_MM_ERR_OUT_OF_MEMORY, r.s.line, "out of memory for %lld entries",
                    (long long)capacity);
    t.capacity = capacity;
    return LUPREP_MM_OK;
}

// The triplet arrays and counters held in locals while triplets are appended, so that the
// compiler keeps them in registers (stores through the arrays could otherwise change the
// fields of Triplets as far as it knows). store() writes the counters back.
struct Appender {
    int64_t *row, *col, *row_count;
    double *re;
    int64_t count, last_row, zeros, expanded;
    bool rows_in_order;

    explicit Appender(const Triplets &t)
        : row(t.row),
          col(t.col),
          row_count(t.row_count),
          re(t.re),
          count(t.count),
          last_row(t.last_row),
          zeros(t.zeros),
          expanded(t.expanded),
          rows_in_order(t.rows_in_order) {}
    void store(Triplets &t) const {
        t.count = count;
        t.last_row = last_row;
        t.zeros = zeros;
        t.expanded = expanded;
        t.rows_in_order = rows_in_order;
    }
    // Appends (i, j, v) of a general file; v is stored unless the file is a pattern
    // (store_value false).
    void push(int64_t i, int64_t j, double v, bool store_value) {
        if (i < last_row && rows_in_order) write_rows();
        ++row_count[i + 1];
        last_row = i;
        if (!rows_in_order) row[count] = i;
        col[count] = j;
        if (store_value) re[count] = v;
        zeros += v == 0.0;
        ++count;
        ++expanded;
    }
    // Appends (i, j, v) of a symmetric, skew or hermitian file, and counts its mirror (j, i)
    // unless i == j, without a branch (diagonal and off-diagonal lines alternate in no fixed
    // way). The mirror has the same zeros (its value is v, -v or the conjugate).
    void push_mirrored(int64_t i, int64_t j, double v, bool store_value) {
        const int64_t off_diagonal = i != j;
        ++row_count[i + 1];
        row_count[j + 1] += off_diagonal;
        row[count] = i;
        col[count] = j;
        if (store_value) re[count] = v;
        zeros += (int64_t)(v == 0.0) << off_diagonal;
        ++count;
        expanded += 1 + off_diagonal;
    }
    // The first decrease of the row: the rows so far, in order, written out from the counts.
    void write_rows() {
        int64_t k = 0;
        for (int64_t i = 0; k < count; ++i)
            for (int64_t c = row_count[i + 1]; c > 0; --c) row[k++] = i;
        rows_in_order = false;
    }
};

// Appends one entry line's triplet (the careful path).
void push(Triplets &t, const Header &h, int64_t i, int64_t j, double re, double im) {
    Appender a(t);
    if (t.mirrored)
        a.push_mirrored(i, j, re, h.field != Field::kPattern);
    else
        a.push(i, j, re, h.field != Field::kPattern);
    if (h.field == Field::kComplex) t.im[a.count - 1] = im;
    a.store(t);
}

// Parses the current line (known to be neither a comment nor blank) and appends its
// triplet(s).
int read_entry(EntryReader &r) {
    const Header &h = r.h;
    const char *p = r.line_begin;
    int64_t i = 0, j = 0;
    double re = 1.0, im = 0.0;  // pattern entries are 1.0
    int status = read_index(r, p, "row", &i);
    if (status == LUPREP_MM_OK) status = read_index(r, p, "column", &j);
    if (status == LUPREP_MM_OK && h.field != Field::kPattern) status = read_value(r, p, &re);
    if (status == LUPREP_MM_OK && h.field == Field::kComplex) status = read_value(r, p, &im);
    if (status != LUPREP_MM_OK) return status;
    if (skip_blanks(p, r.line_end) != r.line_end) return bad_line(r);

    if (i == j && h.symmetry == Symmetry::kSkew && re != 0.0)
        return fail(r.sink, LUPREP_MM_ERR_SYMMETRY, r.s.line,
                    "diagonal entry (%lld, %lld) of a skew-symmetric matrix must be zero",
                    (long long)i + 1, (long long)j + 1);
    if (i == j && h.symmetry == Symmetry::kHermitian && im != 0.0)
        return fail(r.sink, LUPREP_MM_ERR_SYMMETRY, r.s.line,
                    "diagonal entry (%lld, %lld) of a hermitian matrix must be real",
                    (long long)i + 1, (long long)j + 1);

    Triplets &t = r.t;
    if (t.count + 1 > t.capacity && (status = grow(r, 1)) != LUPREP_MM_OK) return status;
    push(t, h, i, j, re, im);
    return LUPREP_MM_OK;
}

// ---- the plain lines, parsed in place ----
// Most entry lines are "i j [value]" with single blanks, decimal indices and a short decimal
// value. Those are parsed straight out of the chunk, over a run of complete lines, without
// looking for line ends first: every number is ended by the byte behind it, and the '\n' of the
// line ends the last. A line that is anything else (a comment, a blank line, an odd number, an
// error) ends the run; it is then read on its own by the careful path, which says what is wrong
// or accepts it after all. So this path only decides what the careful path would decide too.

inline const char *skip_blank_bytes(const char *p) {
    while (is_blank(*p)) ++p;
    return p;
}

// Moves p from the end of a token over the blanks behind it; false when there are none.
inline bool token_then_blanks(const char *&p) {
    if (!is_blank(*p)) return false;
    p = skip_blank_bytes(p + 1);
    return true;
}

// Moves p from the end of the last token over blanks to the '\n'; false when there is
// anything else.
inline bool token_then_line_end(const char *&p) {
    if (*p == '\n') return true;
    if (!token_then_blanks(p)) return false;
    return *p == '\n';
}

// An index of 1 .. n at p (up to 18 digits), as 0-based *index, p moved behind it; false
// when there is no digit, or too many, or the index is outside 1 .. n.
LUPREP_ALWAYS_INLINE inline bool plain_index(const char *&p, int64_t n, int64_t *index) {
    uint64_t digits;
    int64_t length = leading_digits(p, &digits);
    uint64_t v = digits_value(digits, (int)length);
    const char *q = p + length;
    if (length == 8) length += digit_run(q, &v);  // rare: more than 8 digits
    // length 1 .. 18 and v 1 .. n, each as one unsigned comparison.
    if ((uint64_t)(length - 1) > 17 || v - 1 >= (uint64_t)n) return false;
    *index = (int64_t)v - 1;
    p = q;
    return true;
}

// The value at p, ending where a number ends; false when it is not one that fits the field,
// or not finite, or out of range. (The caller checks what follows.)
template <Field kField>
inline bool plain_value(const char *&p, Shortcuts shortcuts, double *v) {
    const char *q = p;
    if (kField == Field::kInteger) {
        const bool negative = *q == '-';
        q += negative || *q == '+';
        uint64_t magnitude = 0;
        const int64_t length = digit_run(q, &magnitude);
        if (length == 0 || length > 18) return false;
        *v = negative ? -(double)magnitude : (double)magnitude;
    } else {
        if (*q == '+' && *++q == '-') return false;
        if (shortcuts == Shortcuts::kNone || !parse_decimal_fast(q, shortcuts, v)) {
            const char *e = q;
            while (!is_blank(*e) && *e != '\n') ++e;
            const std::from_chars_result r = std::from_chars(q, e, *v);
            if (r.ec != std::errc() || r.ptr != e || !std::isfinite(*v)) return false;
            q = e;
        }
    }
    p = q;
    return true;
}

// Parses the plain entry lines that start at s.buf + s.begin, up to the last complete line of
// the chunk or the first line that is not plain, and appends their triplets; *seen counts the
// entry lines, which stop at the declared number (the careful path reports any beyond).
template <Field kField, bool kMirror>
int read_plain_lines(EntryReader &r, int64_t *seen) {
    Source &s = r.s;
    const char *p = s.buf + s.begin;
    const char *last = static_cast<const char *>(memrchr(p, '\n', s.end - s.begin));
    if (last == nullptr) return LUPREP_MM_OK;
    const int64_t n = r.h.n;
    const int64_t lines_left = r.h.declared - *seen;
    int64_t lines = 0;
    Appender a(r.t);
    int64_t capacity = r.t.capacity;
    while (p <= last && lines < lines_left) {
        if (a.count + 1 > capacity) {
            a.store(r.t);
            s.line += lines + 1;  // the line being read, for a message
            const int status = grow(r, 1);
            if (status != LUPREP_MM_OK) return status;
            s.line -= lines + 1;
            a = Appender(r.t);
            capacity = r.t.capacity;
        }
        const char *q = skip_blank_bytes(p);
        int64_t i, j;
        double v = 1.0;  // pattern entries are 1.0
        if (!plain_index(q, n, &i) || !token_then_blanks(q)) break;
        if (!plain_index(q, n, &j)) break;
        if (kField != Field::kPattern &&
            (!token_then_blanks(q) || !plain_value<kField>(q, r.shortcuts, &v)))
            break;
        if (!token_then_line_end(q)) break;
        const bool store_value = kField != Field::kPattern;
        if (kMirror)
            a.push_mirrored(i, j, v, store_value);
        else
            a.push(i, j, v, store_value);
        p = q + 1;
        ++lines;
    }
    a.store(r.t);
    s.begin = (size_t)(p - s.buf);
    s.line += lines;
    *seen += lines;
    return LUPREP_MM_OK;
}

// The run of plain lines for the file's field and symmetry: real, integer or pattern values,
// general or symmetric. Other files (complex values, skew and hermitian symmetry) are read
// by the careful path alone.
int read_plain(EntryReader &r, int64_t *seen) {
    const bool mirror = r.h.symmetry == Symmetry::kSymmetric;
    if (r.h.symmetry != Symmetry::kGeneral && !mirror) return LUPREP_MM_OK;
    switch (r.h.field) {
        case Field::kReal:
            return mirror ? read_plain_lines<Field::kReal, true>(r, seen)
                          : read_plain_lines<Field::kReal, false>(r, seen);
        case Field::kInteger:
            return mirror ? read_plain_lines<Field::kInteger, true>(r, seen)
                          : read_plain_lines<Field::kInteger, false>(r, seen);
        case Field::kPattern:
            return mirror ? read_plain_lines<Field::kPattern, true>(r, seen)
                          : read_plain_lines<Field::kPattern, false>(r, seen);
        case Field::kComplex:
            break;
    }
    return LUPREP_MM_OK;
}

}  // namespace

Shortcuts decimal_shortcuts() {
    if (std::fegetround() != FE_TONEAREST) return Shortcuts::kNone;
    if (!kX87LongDouble) return Shortcuts::kDouble;
    volatile long double one = 1.0L;  // 1 + 2^-63 is 1 unless long doubles keep 64 bits
    return one + LDBL_EPSILON != one ? Shortcuts::kDoubleAndLong : Shortcuts::kDouble;
}

void triplets_free(Triplets &t) {
    std::free(t.row);
    std::free(t.col);
    std::free(t.re);
    std::free(t.im);
    std::free(t.row_count);
    t = Triplets{};
}

int read_entries(Source &s, const Header &h, Triplets &t, const ErrorSink &sink) {
    t.limit = h.declared;
    t.mirrored = h.symmetry != Symmetry::kGeneral;
    t.rows_in_order = !t.mirrored;  // a mirrored file always stores its rows
    t.row_count = static_cast<int64_t *>(std::calloc((size_t)h.n + 1, sizeof(int64_t)));
    if (t.row_count == nullptr)
        return fail(sink, LUPREP_MM_ERR_OUT_OF_MEMORY, s.line,
                    "out of memory for the row pointers of %lld rows", (long long)h.n);
    EntryReader r{s, h, t, sink};
    r.shortcuts = decimal_shortcuts();
    int status = LUPREP_MM_OK;
    int64_t seen = 0;  // entry lines read
    for (;;) {
        // The plain lines of the chunk, then one line the careful way: the line that ends the
        // run (odd, or cut by the end of the chunk, which next_line completes by a refill).
        if ((status = read_plain(r, &seen)) != LUPREP_MM_OK) return status;
        if (!next_line(s, sink, &status, &r.line_begin, &r.line_end)) break;
        if (r.line_begin < r.line_end && *r.line_begin == '%') continue;    // comment
        if (skip_blanks(r.line_begin, r.line_end) == r.line_end) continue;  // blank line
        if (seen == h.declared)
            return fail(sink, LUPREP_MM_ERR_COUNT, s.line,
                        "more entries than the %lld declared in the size line",
                        (long long)h.declared);
        if ((status = read_entry(r)) != LUPREP_MM_OK) return status;
        ++seen;
    }
    if (status != LUPREP_MM_OK) return status;
    if (seen < h.declared)
        return fail(sink, LUPREP_MM_ERR_COUNT, s.line,
                    "file ends after %lld of the %lld entries declared in the size line",
                    (long long)seen, (long long)h.declared);
    return LUPREP_MM_OK;
}

}  // namespace luprep::io
