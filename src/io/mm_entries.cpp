// Entry lines of a Matrix Market file into triplets, in the order of the order rules: each
// entry where it stands in the file, its mirror (symmetric, skew, hermitian) right behind it.
//
// This is the hot loop of the reader: indices go through a hand-written decimal parser and
// values through std::from_chars (correctly rounded, no locale), on lines cut out of large
// chunks with memchr.
#include <algorithm>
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
    const size_t bytes = (size_t)capacity * 8;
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
    resize(t.re);
    if (r.h.field == Field::kComplex) resize(t.im);
    if (!ok)
        return fail(r.sink, LUPREP_MM_ERR_OUT_OF_MEMORY, r.s.line, "out of memory for %lld entries",
                    (long long)capacity);
    t.capacity = capacity;
    return LUPREP_MM_OK;
}

inline void push(Triplets &t, int64_t i, int64_t j, double re, double im, bool complex) {
    ++t.row_count[i + 1];
    t.rows_in_order &= i >= t.last_row;
    t.last_row = i;
    t.row[t.count] = i;
    t.col[t.count] = j;
    t.re[t.count] = re;
    if (complex) t.im[t.count] = im;
    ++t.count;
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

    const bool mirror = i != j && h.symmetry != Symmetry::kGeneral;
    const int64_t need = mirror ? 2 : 1;
    Triplets &t = r.t;
    if (t.count + need > t.capacity && (status = grow(r, need)) != LUPREP_MM_OK) return status;
    const bool complex = h.field == Field::kComplex;
    push(t, i, j, re, im, complex);
    if (mirror) {
        switch (h.symmetry) {
            case Symmetry::kSkew:
                push(t, j, i, -re, -im, complex);
                break;
            case Symmetry::kHermitian:
                push(t, j, i, re, -im, complex);
                break;
            default:
                push(t, j, i, re, im, complex);
                break;
        }
    }
    return LUPREP_MM_OK;
}

// The common entry line "i j [value]" of a real, integer or pattern file, parsed without
// diagnostics into 0-based i, j and the value; false when anything is unusual, and read_entry
// then parses the line again and says what is wrong (or accepts it after all).
inline bool fast_entry(const char *p, const char *e, int64_t n, Field field, int64_t *i, int64_t *j,
                       double *v) {
    p = skip_blanks(p, e);
    if (parse_count(p, e, i) != Count::kOk || *i < 1 || *i > n) return false;
    p = skip_blanks(p, e);
    if (parse_count(p, e, j) != Count::kOk || *j < 1 || *j > n) return false;
    p = skip_blanks(p, e);
    if (field == Field::kPattern) {
        *v = 1.0;
    } else if (field == Field::kInteger) {
        const bool negative = *p == '-';
        if (negative || *p == '+') ++p;
        int64_t magnitude = 0;
        if (parse_count(p, e, &magnitude) != Count::kOk) return false;
        *v = negative ? -(double)magnitude : (double)magnitude;
    } else {
        if (p < e && *p == '+' && ++p < e && *p == '-') return false;
        const std::from_chars_result r = std::from_chars(p, e, *v);
        if (r.ec != std::errc() || r.ptr == p || !std::isfinite(*v)) return false;
        p = r.ptr;
    }
    --*i;
    --*j;
    return skip_blanks(p, e) == e;
}

}  // namespace

void triplets_free(Triplets &t) {
    std::free(t.row);
    std::free(t.col);
    std::free(t.re);
    std::free(t.im);
    std::free(t.row_count);
    t = Triplets{};
}

int read_entries(Source &s, const Header &h, Triplets &t, const ErrorSink &sink) {
    t.limit = h.symmetry == Symmetry::kGeneral ? h.declared : 2 * h.declared;
    t.row_count = static_cast<int64_t *>(std::calloc((size_t)h.n + 1, sizeof(int64_t)));
    if (t.row_count == nullptr)
        return fail(sink, LUPREP_MM_ERR_OUT_OF_MEMORY, s.line,
                    "out of memory for the row pointers of %lld rows", (long long)h.n);
    EntryReader r{s, h, t, sink};
    int status = LUPREP_MM_OK;
    int64_t seen = 0;  // entry lines read
    const bool fast = h.field != Field::kComplex &&
                      (h.symmetry == Symmetry::kGeneral || h.symmetry == Symmetry::kSymmetric);
    const bool mirrored = h.symmetry != Symmetry::kGeneral;
    while (next_line(s, sink, &status, &r.line_begin, &r.line_end)) {
        if (r.line_begin < r.line_end && *r.line_begin == '%') continue;    // comment
        if (skip_blanks(r.line_begin, r.line_end) == r.line_end) continue;  // blank line
        if (seen == h.declared)
            return fail(sink, LUPREP_MM_ERR_COUNT, s.line,
                        "more entries than the %lld declared in the size line",
                        (long long)h.declared);
        int64_t i, j;
        double v;
        if (fast && fast_entry(r.line_begin, r.line_end, h.n, h.field, &i, &j, &v)) {
            const bool mirror = mirrored && i != j;
            if (t.count + 2 > t.capacity && (status = grow(r, 2)) != LUPREP_MM_OK) return status;
            push(t, i, j, v, 0.0, false);
            if (mirror) push(t, j, i, v, 0.0, false);
        } else if ((status = read_entry(r)) != LUPREP_MM_OK) {
            return status;
        }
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
