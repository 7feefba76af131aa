// Header of a Matrix Market file: the banner line, comment and blank lines, the size line.
#include <strings.h>

#include "io/mm_header.h"

namespace luprep::io {
namespace {

// Turns the opening lines of a Matrix Market text into a filled Header, or into a failure code
// with a reason in the sink. The banner is read first and sets field and symmetry; the size line
// is then found behind comments and blank lines and checked against that symmetry. Both steps pull
// lines from the same Source, so the order of calls is fixed, and s.line supplies the line number
// for nearly all messages. Words and numbers are handled as pointer ranges into the source's
// chunk, without copies, so they are used up before the next line is requested.
constexpr const char *kBannerForm = "%%MatrixMarket matrix coordinate FIELD SYMMETRY";

// The whitespace-separated words of one line, at most kMaxWords of them.
struct Words {
    // Five banner words plus one, so that a surplus word is noticed and can be quoted; further
    // words are dropped.
    static constexpr int kMaxWords = 6;
    const char *begin[kMaxWords];
    const char *end[kMaxWords];
    int count = 0;
};

Words split_words(const char *p, const char *end) {
    Words w;
    // skip_blanks leaves p at end or on a non-blank byte, so each stored word has at least one
    // byte and the loop always advances.
    for (p = skip_blanks(p, end); p < end && w.count < Words::kMaxWords; p = skip_blanks(p, end)) {
        w.begin[w.count] = p;
        p = token_end(p, end);
        w.end[w.count++] = p;
    }
    return w;
}

// The caller must make sure that k < w.count, since slots beyond it are uninitialized. The lengths
// are compared first because strncasecmp over the word's length alone would accept a prefix: "rea"
// would match "real". Case is ignored, so "Real" matches.
bool word_is(const Words &w, int k, const char *text) {
    const size_t length = (size_t)(w.end[k] - w.begin[k]);
    return std::strlen(text) == length && strncasecmp(w.begin[k], text, length) == 0;
}

// '\r' counts as a blank, so an empty line ending in "\r\n" is blank too.
bool is_blank_line(const char *p, const char *end) {
    return skip_blanks(p, end) == end;
}

int read_banner(Source &s, Header &h, const ErrorSink &sink) {
    int status = LUPREP_OK;
    const char *b, *e;
    // False with status still LUPREP_OK means the text ended without a line. No line was counted
    // then, hence the literal 1 in the message.
    if (!next_line(s, sink, &status, &b, &e)) {
        if (status != LUPREP_OK) return status;
        return fail(sink, LUPREP_MM_ERR_BANNER, 1, "empty file: no Matrix Market banner");
    }
    const Words w = split_words(b, e);
    // Holds a quoted token of at most 40 bytes plus "..." and the terminating zero, 44 in all.
    char shown[48];
    if (w.count == 0 || !word_is(w, 0, "%%MatrixMarket"))
        return fail(sink, LUPREP_MM_ERR_BANNER, s.line,
                    "no Matrix Market banner: the first line must be \"%s\"", kBannerForm);
    // From here on words 0 to 4 exist, which the word_is calls below rely on.
    if (w.count < 5)
        return fail(sink, LUPREP_MM_ERR_BANNER, s.line, "incomplete banner: expected \"%s\"",
                    kBannerForm);
    if (!word_is(w, 1, "matrix"))
        return fail(sink, LUPREP_MM_ERR_BANNER, s.line,
                    "unsupported object '%s' in the banner (only 'matrix' is read)",
                    quote_token(w.begin[1], w.end[1], shown, sizeof shown));
    // Tested before the general format check so that a dense file gets its own status code rather
    // than the banner one.
    if (word_is(w, 2, "array"))
        return fail(sink, LUPREP_MM_ERR_ARRAY_FORMAT, s.line,
                    "array (dense) format is not supported; only coordinate files are read");
    if (!word_is(w, 2, "coordinate"))
        return fail(sink, LUPREP_MM_ERR_BANNER, s.line,
                    "unknown format '%s' in the banner (expected 'coordinate')",
                    quote_token(w.begin[2], w.end[2], shown, sizeof shown));

    if (word_is(w, 3, "real"))
        h.field = Field::kReal;
    else if (word_is(w, 3, "integer"))
        h.field = Field::kInteger;
    else if (word_is(w, 3, "pattern"))
        h.field = Field::kPattern;
    else if (word_is(w, 3, "complex"))
        h.field = Field::kComplex;
    else
        return fail(sink, LUPREP_MM_ERR_BANNER, s.line,
                    "unknown field '%s' in the banner (expected real, integer, pattern or "
                    "complex)",
                    quote_token(w.begin[3], w.end[3], shown, sizeof shown));

    if (word_is(w, 4, "general"))
        h.symmetry = Symmetry::kGeneral;
    else if (word_is(w, 4, "symmetric"))
        h.symmetry = Symmetry::kSymmetric;
    else if (word_is(w, 4, "skew-symmetric"))
        h.symmetry = Symmetry::kSkew;
    else if (word_is(w, 4, "hermitian"))
        h.symmetry = Symmetry::kHermitian;
    else
        return fail(sink, LUPREP_MM_ERR_BANNER, s.line,
                    "unknown symmetry '%s' in the banner (expected general, symmetric, "
                    "skew-symmetric or hermitian)",
                    quote_token(w.begin[4], w.end[4], shown, sizeof shown));

    if (w.count > 5)
        return fail(sink, LUPREP_MM_ERR_BANNER, s.line, "unexpected word '%s' after the banner",
                    quote_token(w.begin[5], w.end[5], shown, sizeof shown));
    // A pattern file carries no values, so there is nothing to negate or conjugate for a mirrored
    // entry.
    if (h.field == Field::kPattern && h.symmetry != Symmetry::kGeneral &&
        h.symmetry != Symmetry::kSymmetric)
        return fail(sink, LUPREP_MM_ERR_BANNER, s.line,
                    "a pattern matrix cannot be %s (only general or symmetric)",
                    h.symmetry == Symmetry::kSkew ? "skew-symmetric" : "hermitian");
    if (h.symmetry == Symmetry::kHermitian && h.field != Field::kComplex)
        return fail(sink, LUPREP_MM_ERR_BANNER, s.line,
                    "hermitian symmetry needs the complex field");
    return LUPREP_OK;
}

// One of the three numbers of the size line into *value.
int size_number(const Source &s, const char *&p, const char *e, const char *what, int64_t *value,
                const char *line_begin, const ErrorSink &sink) {
    p = skip_blanks(p, e);
    // Kept because parse_count moves p behind the digits even when it reports overflow, as for
    // 9223372036854775808, one above INT64_MAX.
    const char *start = p;
    char shown[48];
    switch (parse_count(p, e, value)) {
        case Count::kOk:
            return LUPREP_OK;
        case Count::kOverflow:
            return fail(sink, LUPREP_MM_ERR_OVERFLOW, s.line,
                        "number of %s %s in the size line does not fit in 64 bits", what,
                        quote_token(start, token_end(start, e), shown, sizeof shown));
        case Count::kNotNumber:
            break;
    }
    // Quotes the whole line rather than one token, as a number may be missing altogether: for "3
    // 3" the third call starts at e and finds no digit. "-3" and "5.0" end here too.
    return fail(sink, LUPREP_MM_ERR_SIZE_LINE, s.line,
                "size line must be three non-negative integers \"rows columns entries\", "
                "found '%s'",
                quote_token(line_begin, e, shown, sizeof shown));
}

int read_size_line(Source &s, Header &h, const ErrorSink &sink) {
    int status = LUPREP_OK;
    const char *b, *e;
    for (;;) {
        if (!next_line(s, sink, &status, &b, &e)) {
            if (status != LUPREP_OK) return status;
            return fail(sink, LUPREP_MM_ERR_SIZE_LINE, s.line, "file ends before the size line");
        }
        // Only a '%' in the first column makes a comment; after a leading blank it reaches the
        // number parser and is refused.
        if (b < e && *b == '%') continue;  // comment
        if (!is_blank_line(b, e)) break;
    }
    int64_t rows = 0, cols = 0, entries = 0;
    const char *p = b;
    // Each call moves p behind its number, so the three calls must stay in file order. Zeros are
    // accepted.
    if ((status = size_number(s, p, e, "rows", &rows, b, sink)) != LUPREP_OK) return status;
    if ((status = size_number(s, p, e, "columns", &cols, b, sink)) != LUPREP_OK) return status;
    if ((status = size_number(s, p, e, "entries", &entries, b, sink)) != LUPREP_OK)
        return status;
    char shown[48];
    // Refuses anything left after the third number, as in "3 3 5 7".
    if (skip_blanks(p, e) != e)
        return fail(sink, LUPREP_MM_ERR_SIZE_LINE, s.line,
                    "size line must be three non-negative integers \"rows columns entries\", "
                    "found '%s'",
                    quote_token(b, e, shown, sizeof shown));
    // Mirroring puts entry (i, j) at (j, i), which exists for every entry only when rows equal
    // columns. A general 4 x 3 matrix passes.
    if (rows != cols && h.symmetry != Symmetry::kGeneral)
        return fail(sink, LUPREP_MM_ERR_NOT_SQUARE, s.line,
                    "matrix is %lld x %lld; a %s matrix must be square", (long long)rows,
                    (long long)cols, symmetry_name(h.symmetry));
    // Row pointers need n + 1 eight-byte elements; a mirrored file up to 2L entries.
    if (rows > INT64_MAX / 16)
        return fail(sink, LUPREP_MM_ERR_OVERFLOW, s.line,
                    "order %lld is too large for the row pointer array", (long long)rows);
    // Keeps L below 2^57, so 2L eight-byte elements stay below 2^61 bytes and the size arithmetic
    // cannot overflow.
    if (entries > INT64_MAX / 64)
        return fail(sink, LUPREP_MM_ERR_OVERFLOW, s.line,
                    "entry count %lld is too large for the entry arrays", (long long)entries);
    // Sizes are stored only after all checks, so a refused size line leaves these fields as they
    // were.
    h.n = rows;
    h.cols = cols;
    h.declared = entries;
    h.size_line = s.line;
    return LUPREP_OK;
}

}  // namespace

// Yields the spelling read_banner accepts. The return after the switch covers a value outside the
// enumerators.
const char *field_name(Field field) {
    switch (field) {
        case Field::kReal:
            return "real";
        case Field::kInteger:
            return "integer";
        case Field::kPattern:
            return "pattern";
        case Field::kComplex:
            return "complex";
    }
    return "real";
}

const char *symmetry_name(Symmetry symmetry) {
    switch (symmetry) {
        case Symmetry::kGeneral:
            return "general";
        case Symmetry::kSymmetric:
            return "symmetric";
        case Symmetry::kSkew:
            return "skew-symmetric";
        case Symmetry::kHermitian:
            return "hermitian";
    }
    return "general";
}

// The banner must come first, as read_size_line uses h.symmetry. On success the next line handed
// out is the one after the size line.
int read_header(Source &s, Header &h, const ErrorSink &sink) {
    const int status = read_banner(s, h, sink);
    return status != LUPREP_OK ? status : read_size_line(s, h, sink);
}

}  // namespace luprep::io
