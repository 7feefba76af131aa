// Entry lines of a chunk of a Matrix Market file into triplets, in file order.
//
// This is the hot loop of the reader: the plain lines are parsed in place, indices eight
// digits at a time and values by Clinger's fast path where it is exact, otherwise by
// std::from_chars (correctly rounded, no locale); any other line goes through a careful parser
// that says what is wrong. A chunk knows nothing of the lines before it: its failure names a
// line counted from its own first line, and the assembly decides which failure of which chunk
// is the file's (the first in file order, unless the declared number of entries ends first).
#include <algorithm>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <sys/mman.h>
#include <unistd.h>
#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON  // the older BSD name, all that some systems' headers give
#endif

#include "io/mm_triplets.h"

namespace luprep::io {
namespace {

constexpr size_t kMapped = (size_t)64 << 10;  // arrays this large get pages of their own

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

// One line read by the careful path: its text and its number in the chunk.
struct CarefulLine {
    const Header &h;
    const ErrorSink &sink;
    const char *begin;
    const char *end;
    int64_t line;
};

int bad_line(const CarefulLine &r) {
    char shown[48];
    return fail(r.sink, LUPREP_MM_ERR_ENTRY, r.line, "entry line must be \"%s\", found '%s'",
                entry_form(r.h.field), quote_token(r.begin, r.end, shown, sizeof shown));
}

// Reads one index (row or column, at most `bound`) into *value (0-based).
int read_index(const CarefulLine &r, const char *&p, const char *what, int64_t bound,
               int64_t *value) {
    p = skip_blanks(p, r.end);
    const char *start = p;
    int64_t one_based = 0;
    const Count c = parse_count(p, r.end, &one_based);
    if (c == Count::kNotNumber) return bad_line(r);
    if (c == Count::kOverflow || one_based < 1 || one_based > bound) {
        char shown[48];
        return fail(r.sink, LUPREP_MM_ERR_INDEX, r.line, "%s index %s is outside 1 .. %lld", what,
                    quote_token(start, token_end(start, r.end), shown, sizeof shown),
                    (long long)bound);
    }
    *value = one_based - 1;
    return LUPREP_OK;
}

// Reads one value token into *out.
int read_value(const CarefulLine &r, const char *&p, double *out) {
    p = skip_blanks(p, r.end);
    const char *start = p;
    const Value v = parse_value(p, r.end, r.h.field == Field::kInteger, out);
    if (v == Value::kOk) return LUPREP_OK;
    if (v == Value::kNotNumber) {
        if (start == r.end) return bad_line(r);  // missing
        char shown[48];
        return fail(r.sink, LUPREP_MM_ERR_ENTRY, r.line, "value '%s' is not %s",
                    quote_token(start, token_end(start, r.end), shown, sizeof shown),
                    r.h.field == Field::kInteger ? "an integer" : "a number");
    }
    char shown[48];
    quote_token(start, p, shown, sizeof shown);
    if (v == Value::kNotFinite)
        return fail(r.sink, LUPREP_MM_ERR_VALUE, r.line, "value '%s' is not a finite number",
                    shown);
    // Out of range: tell overflow from underflow (rare path, so strtod on a copy is fine).
    char copy[400];
    const size_t length = std::min((size_t)(p - start), sizeof copy - 1);
    std::memcpy(copy, start, length);
    copy[length] = '\0';
    const bool too_large = std::fabs(std::strtod(copy, nullptr)) > 1.0;
    return fail(r.sink, LUPREP_MM_ERR_VALUE, r.line,
                too_large ? "value '%s' is too large for a double"
                          : "value '%s' is too small for a double (it would become zero)",
                shown);
}

// The chunk's arrays and counters held in locals while triplets are appended, so that the
// compiler keeps them in registers (stores through the arrays could otherwise change the
// fields of the chunk as far as it knows). store() writes the counters back.
template <typename Index>
struct Appender {
    Index *row, *col;
    double *re;
    int64_t count, expanded, min_row, max_row;
    bool rows_sorted;

    explicit Appender(const Chunk<Index> &c)
        : row(c.row),
          col(c.col),
          re(c.re),
          count(c.count),
          expanded(c.expanded),
          min_row(c.min_row),
          max_row(c.max_row),
          rows_sorted(c.rows_sorted) {}
    void store(Chunk<Index> &c) const {
        c.count = count;
        c.expanded = expanded;
        c.min_row = min_row;
        c.max_row = max_row;
        c.rows_sorted = rows_sorted;
    }
    // Appends (i, j, v); v is stored unless the file is a pattern (store_value false). A
    // mirrored file's triplet also stands for its mirror (j, i) unless i == j, counted without
    // a branch (diagonal and off-diagonal lines alternate in no fixed way).
    template <bool kMirror>
    void push(int64_t i, int64_t j, double v, bool store_value) {
        row[count] = (Index)i;
        col[count] = (Index)j;
        if (store_value) re[count] = v;
        ++count;
        int64_t lo = i, hi = i;
        if (kMirror) {
            expanded += 1 + (int64_t)(i != j);
            lo = i < j ? i : j;
            hi = i < j ? j : i;
        } else {
            ++expanded;
            rows_sorted &= i >= max_row;  // max_row: the largest row so far
        }
        min_row = lo < min_row ? lo : min_row;
        max_row = hi > max_row ? hi : max_row;
    }
};

// Appends one entry line's triplet (the careful path).
template <typename Index>
void push_careful(Chunk<Index> &c, const Header &h, int64_t i, int64_t j, double re, double im) {
    Appender<Index> a(c);
    if (h.symmetry != Symmetry::kGeneral)
        a.template push<true>(i, j, re, h.field != Field::kPattern);
    else
        a.template push<false>(i, j, re, h.field != Field::kPattern);
    if (h.field == Field::kComplex) c.im[a.count - 1] = im;
    a.store(c);
}

// Parses one entry line (known to be neither a comment nor blank) and appends its triplet.
template <typename Index>
int read_entry(const CarefulLine &r, Chunk<Index> &c) {
    const Header &h = r.h;
    const char *p = r.begin;
    int64_t i = 0, j = 0;
    double re = 1.0, im = 0.0;  // pattern entries are 1.0
    int status = read_index(r, p, "row", r.h.n, &i);
    if (status == LUPREP_OK) status = read_index(r, p, "column", r.h.cols, &j);
    if (status == LUPREP_OK && h.field != Field::kPattern) status = read_value(r, p, &re);
    if (status == LUPREP_OK && h.field == Field::kComplex) status = read_value(r, p, &im);
    if (status != LUPREP_OK) return status;
    if (skip_blanks(p, r.end) != r.end) return bad_line(r);

    if (i == j && h.symmetry == Symmetry::kSkew && re != 0.0)
        return fail(r.sink, LUPREP_MM_ERR_SYMMETRY, r.line,
                    "diagonal entry (%lld, %lld) of a skew-symmetric matrix must be zero",
                    (long long)i + 1, (long long)j + 1);
    if (i == j && h.symmetry == Symmetry::kHermitian && im != 0.0)
        return fail(r.sink, LUPREP_MM_ERR_SYMMETRY, r.line,
                    "diagonal entry (%lld, %lld) of a hermitian matrix must be real",
                    (long long)i + 1, (long long)j + 1);
    push_careful(c, h, i, j, re, im);
    return LUPREP_OK;
}

// ---- the plain lines, parsed in place ----
// Most entry lines are "i j [value]" with single blanks, decimal indices and a short decimal
// value. Those are parsed straight out of the text without looking for line ends first: every
// number is ended by the byte behind it, and the '\n' of the line ends the last. A line that is
// anything else (a comment, a blank line, an odd number, an error) ends the run; it is then
// read on its own by the careful path, which says what is wrong or accepts it after all. So
// this path only decides what the careful path would decide too.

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

// Parses the plain entry lines from p on, up to `last` (the chunk's last '\n') or the first
// line that is not plain, and appends their triplets. Returns where it stopped (the start of a
// line); *lines counts the lines read.
template <typename Index, Field kField, bool kMirror>
const char *read_plain_lines(const char *p, const char *last, const Header &h, Shortcuts shortcuts,
                             Chunk<Index> &c, int64_t *lines) {
    const int64_t n = h.n, cols = h.cols;
    int64_t read = 0;
    Appender<Index> a(c);
    while (p <= last) {
        const char *q = skip_blank_bytes(p);
        int64_t i, j;
        double v = 1.0;  // pattern entries are 1.0
        if (!plain_index(q, n, &i) || !token_then_blanks(q)) break;
        if (!plain_index(q, cols, &j)) break;
        if (kField != Field::kPattern &&
            (!token_then_blanks(q) || !plain_value<kField>(q, shortcuts, &v)))
            break;
        if (!token_then_line_end(q)) break;
        a.template push<kMirror>(i, j, v, kField != Field::kPattern);
        p = q + 1;
        ++read;
    }
    a.store(c);
    *lines += read;
    return p;
}

// The run of plain lines for the file's field and symmetry: real, integer or pattern values,
// general or symmetric. Other files (complex values, skew and hermitian symmetry) are read
// by the careful path alone.
template <typename Index>
const char *read_plain(const char *p, const char *last, const Header &h, Shortcuts shortcuts,
                       Chunk<Index> &c, int64_t *lines) {
    const bool mirror = h.symmetry == Symmetry::kSymmetric;
    if (h.symmetry != Symmetry::kGeneral && !mirror) return p;
    switch (h.field) {
        case Field::kReal:
            return mirror ? read_plain_lines<Index, Field::kReal, true>(p, last, h, shortcuts, c,
                                                                        lines)
                          : read_plain_lines<Index, Field::kReal, false>(p, last, h, shortcuts, c,
                                                                         lines);
        case Field::kInteger:
            return mirror ? read_plain_lines<Index, Field::kInteger, true>(p, last, h, shortcuts, c,
                                                                           lines)
                          : read_plain_lines<Index, Field::kInteger, false>(p, last, h, shortcuts,
                                                                            c, lines);
        case Field::kPattern:
            return mirror ? read_plain_lines<Index, Field::kPattern, true>(p, last, h, shortcuts, c,
                                                                           lines)
                          : read_plain_lines<Index, Field::kPattern, false>(p, last, h, shortcuts,
                                                                            c, lines);
        case Field::kComplex:
            break;
    }
    return p;
}

// Appends value to the runs as a LEB128 number (room for it was made).
template <typename Index>
void append_number(Chunk<Index> &c, int64_t value) {
    for (; value >= 0x80; value >>= 7) c.runs[c.runs_size++] = (unsigned char)(value | 0x80);
    c.runs[c.runs_size++] = (unsigned char)value;
}

// Notes `lines` comment or blank lines behind the entry lines read so far: they lengthen the
// open run when no entry line came between, else the open run is closed and a new one opened.
// False when out of memory.
template <typename Index>
bool note_skipped(Chunk<Index> &c, int64_t lines) {
    if (c.open_run_entries == c.count) {
        c.open_run_lines += lines;
        return true;
    }
    if (c.open_run_entries >= 0) {  // close it: two numbers of at most ten bytes each
        if (c.runs_capacity - c.runs_size < 20) {
            const size_t capacity = c.runs_capacity < 64 ? 64 : 2 * c.runs_capacity;
            void *bigger = std::realloc(c.runs, capacity);
            if (bigger == nullptr) return false;
            c.runs = static_cast<unsigned char *>(bigger);
            c.runs_capacity = capacity;
        }
        append_number(c, c.open_run_entries - c.runs_entries);
        append_number(c, c.open_run_lines);
        c.runs_entries = c.open_run_entries;
    }
    c.open_run_entries = c.count;
    c.open_run_lines = lines;
    return true;
}

// The bare '\n' lines from p on (the blank lines of a padded file): their number.
int64_t empty_lines(const char *p, const char *end) {
    const char *q = p;
    while (q < end && *q == '\n') ++q;
    return q - p;
}

// Counts the '\n' of text[0 .. size-1] (a loop the compiler turns into vector compares).
int64_t count_lines(const char *text, size_t size) {
    int64_t lines = 0;
    for (size_t k = 0; k < size; ++k) lines += text[k] == '\n';
    return lines;
}

}  // namespace

void *allocate_array(size_t bytes) {
    if (bytes < kMapped) return std::malloc(bytes);
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

namespace {

size_t whole_pages(size_t bytes) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return (bytes + page - 1) / page * page;
}

}  // namespace

void release_array(void *array, size_t bytes, size_t kept) {
    if (array == nullptr) return;
    if (bytes < kMapped)
        std::free(array);
    else if (whole_pages(kept) > 0)
        munmap(array, std::min(whole_pages(kept), whole_pages(bytes)));
}

void trim_array(void *array, size_t bytes, size_t kept) {
    if (array == nullptr || bytes < kMapped) return;
    const size_t keep = whole_pages(kept), mapped = whole_pages(bytes);
    if (keep < mapped) munmap(static_cast<char *>(array) + keep, mapped - keep);
}

Shortcuts decimal_shortcuts() {
    if (std::fegetround() != FE_TONEAREST) return Shortcuts::kNone;
    if (!kX87LongDouble) return Shortcuts::kDouble;
    volatile long double one = 1.0L;  // 1 + 2^-63 is 1 unless long doubles keep 64 bits
    return one + LDBL_EPSILON != one ? Shortcuts::kDoubleAndLong : Shortcuts::kDouble;
}

template <typename Index>
void parse_chunk(const char *text, size_t size, const Header &h, Shortcuts shortcuts,
                 Chunk<Index> &c) {
    const ErrorSink sink{&c.failure};
    c.lines = count_lines(text, size);
    // One triplet per line at most: the arrays are allocated once, at their largest.
    const size_t slots = (size_t)(c.lines > 0 ? c.lines : 1);
    c.slots = c.kept = (int64_t)slots;
    const bool values = h.field != Field::kPattern, complex = h.field == Field::kComplex;
    c.row = static_cast<Index *>(allocate_array(slots * sizeof(Index)));
    c.col = static_cast<Index *>(allocate_array(slots * sizeof(Index)));
    if (values) c.re = static_cast<double *>(allocate_array(slots * sizeof(double)));
    if (complex) c.im = static_cast<double *>(allocate_array(slots * sizeof(double)));
    if (c.row == nullptr || c.col == nullptr || (values && c.re == nullptr) ||
        (complex && c.im == nullptr)) {
        fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 1,
             "out of memory for the triplets of %lld lines (%zu bytes)", (long long)c.lines,
             slots * (2 * sizeof(Index) + (values ? 8 : 0) + (complex ? 8 : 0)));
        return;
    }
    const char *p = text, *end = text + size;
    const char *last = end - 1;  // the chunk's last '\n'
    int64_t line = 0;            // lines read
    while (p < end) {
        // The plain lines, then one line the careful way: the line that ends the run.
        p = read_plain(p, last, h, shortcuts, c, &line);
        if (p >= end) break;
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', (size_t)(end - p)));
        const CarefulLine r{h, sink, p, nl, ++line};
        p = nl + 1;
        if ((r.begin < r.end && *r.begin == '%') || skip_blanks(r.begin, r.end) == r.end) {
            // A comment or blank line, and the empty lines right behind it.
            const int64_t empty = empty_lines(p, end);
            p += empty;
            line += empty;
            if (!note_skipped(c, 1 + empty)) {
                fail(sink, LUPREP_ERR_OUT_OF_MEMORY, r.line,
                     "out of memory for the places of comment lines (%zu bytes)",
                     2 * c.runs_capacity);
                return;
            }
            continue;
        }
        if (read_entry(r, c) != LUPREP_OK) break;
    }
    c.trim_triplets();
}

template void parse_chunk<uint32_t>(const char *, size_t, const Header &, Shortcuts,
                                    Chunk<uint32_t> &);
template void parse_chunk<int64_t>(const char *, size_t, const Header &, Shortcuts,
                                   Chunk<int64_t> &);

}  // namespace luprep::io
