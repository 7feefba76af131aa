// The summary of one run for a reader at a glance, and the same facts as one JSON object (with
// the error object of a failed run).
#include <charconv>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tool.h"

namespace luprep_tool {
namespace {

// Bytes / 1e3 / ms is the same as bytes / 1e6 / s, so MB means 10^6 bytes: 5,000,000 bytes in 20
// ms give 5000 / 20 = 250 MB/s. A read time of 0 yields 0 instead of a division by zero.
double mb_per_s(const Facts &f) {
    return f.read_ms > 0.0 ? (double)f.info.bytes_read / 1e3 / f.read_ms : 0.0;
}

// ---- JSON ----

std::string json_string(const std::string &text) {
    std::string out = "\"";
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, pass
    // the test below 0x20 and be escaped. As it is, UTF-8 sequences are copied through unchanged.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// The shortest decimal text that reads back as the same double; JSON has no infinity or NaN,
// so those become null.
std::string json_number(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    // The longest shortest-form double has 24 characters, such as -2.2250738585072014e-308, so 32
    // bytes suffice and the error code needs no test. std::to_chars writes no terminator, which is
    // why the string is built from the end pointer, and it ignores the locale, so the decimal
    // separator stays a point.
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

std::string json_count(int64_t value) {
    return std::to_string(value);
}

// print_json calls this for the original and for the permuted matrix, so both objects carry the
// same keys. A ratio or maximum that is not finite appears as null.
std::string json_diagonal(const DiagonalFacts &d) {
    return "{\"diagonal_structurally_zero\": " + json_count(d.structurally_zero) +
           ", \"diagonal_stored_zero\": " + json_count(d.stored_zero) +
           ", \"min_diagonal_ratio\": " + json_number(d.min_ratio) +
           ", \"max_offdiagonal\": " + json_number(d.max_offdiagonal) + "}";
}

// An infinite bound turns into null through json_number, so the "infinite" count is what tells the
// reader why: factors 1 and inf give min 1, max null, infinite 1, zero 0.
std::string json_range(const ScaleRange &r) {
    return "{\"min\": " + json_number(r.min) + ", \"max\": " + json_number(r.max) +
           ", \"infinite\": " + json_count(r.infinite) + ", \"zero\": " + json_count(r.zero) + "}";
}

// The column widths are repeated in the header line that print_summary prints for this table;
// change both together or the columns no longer line up.
void print_diagonal_row(std::FILE *out, const char *label, const std::string &original,
                        const std::string &permuted) {
    std::fprintf(out, "  %-26s %14s %20s\n", label, original.c_str(), permuted.c_str());
}

// Six significant digits, for the text summaries only; the JSON output goes through json_number,
// which loses nothing. An infinite value prints as "inf" here rather than as null.
std::string g6(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A negative value marks a fact that does not apply, while 0 is a real value: row 0 prints as 0,
// row -1 as null.
std::string json_count_or_null(int64_t value) {
    return value >= 0 ? json_count(value) : "null";
}

// All keys are present in each error object, so a reader never has to test for a missing one: an
// empty file name, a negative position or count and a status of 0 become null. Only the exit
// status is printed as it is, even when it is 0.
std::string json_error(const Failure &f) {
    return "{\"code\": " + json_string(f.code) + ", \"message\": " + json_string(f.what) +
           ", \"file\": " + (f.file.empty() ? "null" : json_string(f.file)) +
           ", \"line\": " + json_count_or_null(f.line) + ", \"row\": " + json_count_or_null(f.row) +
           ", \"column\": " + json_count_or_null(f.column) +
           ", \"count\": " + json_count_or_null(f.count) +
           ", \"status\": " + (f.status != 0 ? json_count(f.status) : "null") +
           ", \"exit_status\": " + json_count(f.exit_status) + "}";
}

// Opens the object and leaves it open: the callers continue with a comma and their own keys, and
// their format string supplies the closing brace.
std::string json_head() {
    return "{\"version\": " + json_string(luprep_version(nullptr, nullptr, nullptr)) +
           ", \"schema\": " + std::to_string(kJsonSchema);
}

// These words are output that readers of the JSON may compare with, so renaming one changes the
// format. The null pointer covers Incomplete::no and also any enumerator without a case here;
// print_json writes both as null, so a new reason needs its own case to be visible.
const char *incomplete_name(Incomplete why) {
    switch (why) {
        case Incomplete::structurally_singular:
            return "structurally_singular";
        case Incomplete::stored_zeros:
            return "stored_zeros";
        case Incomplete::not_found:
            return "not_found";
        default:
            return nullptr;
    }
}

// "1 row has" or "22 rows have".
std::string rows_phrase(int64_t rows) {
    // The callers finish the phrase with " no entries" or " only zeros".
    return with_commas(rows) + (rows == 1 ? " row has" : " rows have");
}

// What the matching line says after "K of N rows matched".
std::string matching_words(const Facts &f) {
    // The opening for the cases that are not plainly complete. All n rows can be matched and the
    // result still be flagged, when some of the matched entries are stored zeros; the text then
    // starts with "complete, but 3 matched entries are stored zeros: " and the case below adds the
    // reason.
    const std::string head = f.matched == f.n ? "complete, but " + with_commas(f.matched_zeros) +
                                                    " matched entries are stored zeros: "
                                              : "INCOMPLETE: ";
    switch (f.incomplete) {
        // The plain word depends on f.incomplete alone; the opening built above is dropped.
        case Incomplete::no:
            return "complete";
        case Incomplete::structurally_singular:
            // An empty row can never be matched, so the structural rank is at most n minus the
            // empty rows. Naming them gives the reader a direct cause; without any, the rank is
            // all there is to report.
            if (f.empty_rows > 0)
                return head + "structurally singular: " + rows_phrase(f.empty_rows) +
                       " no entries; structural rank " + with_commas(f.structural_rank) +
                       " of " + with_commas(f.n);
            return head + "structurally singular (structural rank " +
                   with_commas(f.structural_rank) + " of " + with_commas(f.n) +
                   ": no complete matching exists on the pattern)";
        // The pattern alone has full rank here, hence n is printed as the structural rank;
        // f.nonzero_rank is the rank once the stored zeros are left out of the pattern.
        case Incomplete::stored_zeros:
            return head + "the pattern has a complete matching (structural rank " +
                   with_commas(f.n) + "), but none that avoids the stored zeros (" +
                   with_commas(f.nonzero_rank) + " without them)";
        case Incomplete::not_found:
            return head +
                   "a complete matching that avoids the stored zeros exists, but static "
                   "pivoting did not find it";
    }
    // Reached only for a value outside the cases above. The switch has no default, so a compiler
    // that warns about unhandled enumerators points here when one is added.
    return "";
}

void print_verbose_lines(std::FILE *out, const Facts &f) {
    const luprep_pivot_stats &s = f.stats;
    std::fprintf(out,
                 "  phases (processor time): cost transform %.3f ms, initial matching %.3f ms, "
                 "augmenting paths %.3f ms, final phase %.3f ms\n",
                 s.cost_transform_ms, s.initial_matching_ms, s.augmenting_paths_ms,
                 s.final_phase_ms);
    // The casts keep the arguments in step with %lld: int64_t is long on some platforms and long
    // long on others. The other printing functions cast for the same reason.
    std::fprintf(out,
                 "  matched %lld rows by the first assignment, %lld by the second pass, %lld by "
                 "augmenting paths (%lld searches, %lld failed, %lld columns finished)\n",
                 (long long)s.matched_first_assignment, (long long)s.matched_second_pass,
                 (long long)s.matched_by_search, (long long)s.searches,
                 (long long)s.failed_searches, (long long)s.finished_columns);
}

// The sizes (rows, columns) of the square part's largest blocks, at most `count`, largest first.
std::vector<std::pair<int64_t, int64_t>> largest_blocks(const luprep_block_triangular &f,
                                                        size_t count) {
    std::vector<std::pair<int64_t, int64_t>> sizes;
    const int64_t first = f.cc[1] > 0 ? 1 : 0;  // after the under-determined block
    // Block k covers rows r[k] to r[k+1] - 1 and columns s[k] to s[k+1] - 1, so differences of
    // neighbours are sizes: with first = 0, two square blocks and r = 0, 2, 5 the row counts are 2
    // and 3. Stopping after square_blocks keeps the over-determined block out.
    for (int64_t k = first; k < first + f.square_blocks; ++k)
        sizes.push_back({f.r[k + 1] - f.r[k], f.s[k + 1] - f.s[k]});
    // Pairs compare by rows first and by columns on a tie, so this is descending by row count.
    std::sort(sizes.begin(), sizes.end(), [](const auto &a, const auto &b) { return a > b; });
    // The test is needed because resize would otherwise pad a short list with 0 x 0 blocks.
    if (sizes.size() > count) sizes.resize(count);
    return sizes;
}

// The separator goes before each element but the first, so no comma trails; an empty list gives
// [].
std::string written_list(const std::vector<std::string> &written) {
    std::string list = "[";
    for (size_t k = 0; k < written.size(); ++k)
        list += (k ? ", " : "") + json_string(written[k]);
    return list + "]";
}

std::string json_part(int64_t rows, int64_t columns) {
    return "{\"rows\": " + json_count(rows) + ", \"columns\": " + json_count(columns) + "}";
}

// Shared by the text and the JSON form, so both list the same blocks.
constexpr size_t kLargestBlocks = 5;  // how many of the largest blocks the summary names

}  // namespace

void print_structure_summary(std::FILE *out, const StructureFacts &s) {
    const luprep_block_triangular &f = s.form;
    std::fprintf(out, "matrix: %s\n", s.path.c_str());
    std::fprintf(out, "  %s x %s, nnz = %s (%s %s)\n", with_commas(s.rows).c_str(),
                 with_commas(s.columns).c_str(), with_commas(s.nnz).c_str(), s.info.field,
                 s.info.symmetry);
    std::fprintf(out, "  read: %.3f ms\n", s.read_ms);
    // Each matched entry uses up one row and one column, so the rank of a rectangular matrix
    // cannot exceed the smaller dimension.
    std::fprintf(out, "structure: structural rank %s of %s (%s without the stored zeros)\n",
                 with_commas(f.structural_rank).c_str(),
                 with_commas(std::min(s.rows, s.columns)).c_str(),
                 with_commas(s.nonzero_rank).c_str());
    // The three parts are cut at rr[1] and rr[2] in the rows and at cc[2] and cc[3] in the
    // columns, and together they cover the matrix. With 10 rows, rr[1] = 2 and rr[2] = 8 they have
    // 2, 6 and 2 rows. A part that does not occur prints as 0 rows x 0 columns.
    std::fprintf(out, "  under-determined part: %s rows x %s columns\n",
                 with_commas(f.rr[1]).c_str(), with_commas(f.cc[2]).c_str());
    std::fprintf(out, "  square part:           %s rows x %s columns, %s irreducible diagonal %s\n",
                 with_commas(f.rr[2] - f.rr[1]).c_str(), with_commas(f.cc[3] - f.cc[2]).c_str(),
                 with_commas(f.square_blocks).c_str(), f.square_blocks == 1 ? "block" : "blocks");
    std::fprintf(out, "  over-determined part:  %s rows x %s columns\n",
                 with_commas(s.rows - f.rr[2]).c_str(), with_commas(s.columns - f.cc[3]).c_str());
    const auto largest = largest_blocks(f, kLargestBlocks);
    // Without square blocks the list is empty and the whole line is left out; the JSON form shows
    // an empty array instead.
    if (!largest.empty()) {
        std::fprintf(out, "  largest blocks:");
        for (size_t k = 0; k < largest.size(); ++k)
            std::fprintf(out, "%s %s x %s", k ? "," : "", with_commas(largest[k].first).c_str(),
                         with_commas(largest[k].second).c_str());
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "  blocks in all: %s; block triangular form: %.3f ms\n",
                 with_commas(f.num_blocks).c_str(), s.form_ms);
    if (!s.written.empty()) {
        std::fprintf(out, "written:");
        for (const std::string &name : s.written) std::fprintf(out, " %s", name.c_str());
        std::fprintf(out, "\n");
    }
}

// Used for a successful analysis only: the error key is always null, and a failure is printed by
// another function.
void print_structure_json(std::FILE *out, const StructureFacts &s) {
    const luprep_block_triangular &f = s.form;
    std::string largest = "[";
    const auto sizes = largest_blocks(f, kLargestBlocks);
    for (size_t k = 0; k < sizes.size(); ++k)
        largest += (k ? ", " : "") + json_part(sizes[k].first, sizes[k].second);
    largest += "]";
    // Both strings stay without their closing bracket, which the format string below adds after
    // each %s; the list of largest blocks is already closed and gets none there.
    std::string rr = "[", cc = "[";
    for (int k = 0; k < 5; ++k) {
        rr += (k ? ", " : "") + json_count(f.rr[k]);
        cc += (k ? ", " : "") + json_count(f.cc[k]);
    }
    // The arguments must follow the order of the placeholders exactly. The c_str() pointers refer
    // to temporaries that live until the end of this full expression, so the call must not be
    // split into pointers stored beforehand.
    std::fprintf(out,
                 "%s, \"matrix\": {\"path\": %s, \"rows\": %lld, \"columns\": %lld, \"nnz\": "
                 "%lld, \"field\": %s, \"symmetry\": %s}, \"time_ms\": {\"read\": %s, "
                 "\"block_triangular_form\": %s}, \"structure\": {\"structural_rank\": %lld, "
                 "\"structural_rank_nonzero\": %lld, \"underdetermined\": %s, \"square\": %s, "
                 "\"overdetermined\": %s, \"rr\": %s], \"cc\": %s], \"blocks\": %lld, "
                 "\"square_blocks\": %lld, \"largest_blocks\": %s}, \"written\": %s, "
                 "\"error\": null}\n",
                 json_head().c_str(), json_string(s.path).c_str(), (long long)s.rows,
                 (long long)s.columns, (long long)s.nnz, json_string(s.info.field).c_str(),
                 json_string(s.info.symmetry).c_str(), json_number(s.read_ms).c_str(),
                 json_number(s.form_ms).c_str(), (long long)f.structural_rank,
                 (long long)s.nonzero_rank, json_part(f.rr[1], f.cc[2]).c_str(),
                 json_part(f.rr[2] - f.rr[1], f.cc[3] - f.cc[2]).c_str(),
                 json_part(s.rows - f.rr[2], s.columns - f.cc[3]).c_str(), rr.c_str(), cc.c_str(),
                 (long long)f.num_blocks, (long long)f.square_blocks, largest.c_str(),
                 written_list(s.written).c_str());
}

void print_summary(std::FILE *out, const Facts &f, bool verbose) {
    const luprep_mm_info &info = f.info;
    std::fprintf(out, "matrix: %s\n", f.path.c_str());
    // The note about the triangle is derived, not stored: it appears when the number of entries
    // after expansion differs from the number the file declares.
    std::fprintf(
        out, "  n = %lld, nnz = %lld (%s %s%s%s)\n", (long long)f.n, (long long)f.nnz, info.field,
        info.symmetry,
        info.expanded_entries != info.declared_entries ? ", expanded from the stored triangle" : "",
        info.compressed ? ", gzip" : "");
    std::fprintf(out, "  explicit zeros: %lld, repeats summed: %lld\n",
                 (long long)info.explicit_zeros, (long long)info.repeats_summed);
    if (info.complex_magnitudes)
        std::fprintf(out, "  complex values: their magnitudes were used\n");
    std::fprintf(out, "  read: %.3f ms, %.1f MB/s\n", f.read_ms, mb_per_s(f));
    std::fprintf(out, "matching: %lld of %lld rows matched, %s\n", (long long)f.matched,
                 (long long)f.n, matching_words(f).c_str());
    // Shown when at least one of the two kinds occurs. One empty row and 22 rows of zeros read "1
    // row has no entries and 22 rows have only zeros"; with a single kind the " and " is left out.
    if (f.empty_rows + f.zero_rows > 0) {
        std::string which = f.empty_rows > 0 ? rows_phrase(f.empty_rows) + " no entries" : "";
        if (f.zero_rows > 0)
            which += (which.empty() ? "" : " and ") + rows_phrase(f.zero_rows) + " only zeros";
        std::fprintf(out,
                     "  accepted: %s, left unmatched with factor 1 (--refuse-empty-rows refuses "
                     "them)\n",
                     which.c_str());
    }
    std::fprintf(out, "  static pivoting: %.3f ms\n", f.pivot_ms);
    // The verbose flag adds the phase times and match counts here and changes nothing else; the
    // JSON has the counts in any case, but not the phase times.
    if (verbose) print_verbose_lines(out, f);
    std::fprintf(out, "  %-26s %14s %20s\n", "diagonal", "original", "permuted, scaled");
    print_diagonal_row(out, "structurally zero", std::to_string(f.original.structurally_zero),
                       std::to_string(f.permuted.structurally_zero));
    print_diagonal_row(out, "stored zero", std::to_string(f.original.stored_zero),
                       std::to_string(f.permuted.stored_zero));
    print_diagonal_row(out, "min |diagonal| / row max", g6(f.original.min_ratio),
                       g6(f.permuted.min_ratio));
    print_diagonal_row(out, "max |off-diagonal|", g6(f.original.max_offdiagonal),
                       g6(f.permuted.max_offdiagonal));
    // The 1e-12 is plain text here and has to agree with the tolerance used where
    // f.scaled_above_one is counted.
    std::fprintf(out, "scaled entries above 1 (beyond 1e-12): %lld\n",
                 (long long)f.scaled_above_one);
    // The entries refer to the ranges inside f and copy nothing, so one loop can print both lines
    // in the same form.
    const struct {
        const char *name;
        const ScaleRange &range;
    } ranges[] = {{"row_scale", f.row_scale}, {"col_scale", f.col_scale}};
    for (const auto &r : ranges)
        std::fprintf(out, "%s: %s .. %s (%lld infinite, %lld zero)\n", r.name,
                     g6(r.range.min).c_str(), g6(r.range.max).c_str(), (long long)r.range.infinite,
                     (long long)r.range.zero);
    if (f.symmetric.used) {
        std::fprintf(out,
                     "symmetric: scale %s .. %s, pivots %lld 1x1 and %lld 2x2, largest "
                     "|d_i a_ij d_j| %s\n",
                     g6(f.symmetric.range.min).c_str(), g6(f.symmetric.range.max).c_str(),
                     (long long)f.symmetric.num_1x1, (long long)f.symmetric.num_2x2,
                     g6(f.symmetric.max_scaled).c_str());
        // A 1x1 pivot divides by its diagonal entry, so one that is missing or 0 cannot be used as
        // it stands; that is why the count gets a warning of its own. The wording follows the
        // number: "1 of the 1x1 pivots sits", "2 of the 1x1 pivots sit".
        const int64_t zero = f.symmetric.num_1x1_zero_diagonal;
        if (zero > 0)
            std::fprintf(out,
                         "warning: %lld of the 1x1 pivots %s on a zero diagonal entry (not stored "
                         "or stored as 0): a symmetric factorisation must perturb %s\n",
                         (long long)zero, zero == 1 ? "sits" : "sit", zero == 1 ? "it" : "them");
    }
    // Why the two sides should agree: b is A times the vector of ones, and B = P R A C.
    // Multiplying B by the inverse column factors cancels C and leaves P R A times ones, which is
    // P R b. With finite, nonzero factors, what remains is rounding error.
    std::fprintf(out,
                 "check: %.3g (relative difference of P R b and B times 1/col_scale, b = the row "
                 "sums of A)\n",
                 f.check);
    if (!f.written.empty()) {
        std::fprintf(out, "written:");
        for (const std::string &name : f.written) std::fprintf(out, " %s", name.c_str());
        std::fprintf(out, "\n");
    }
}

// A failure does not suppress the facts: they are printed in full and the error object is added at
// the end. A null pointer means success and gives "error": null.
void print_json(std::FILE *out, const Facts &f, const Failure *failure) {
    const luprep_mm_info &info = f.info;
    std::string written = "[";
    for (size_t k = 0; k < f.written.size(); ++k)
        written += (k ? ", " : "") + json_string(f.written[k]);
    written += "]";
    // The key is printed even when no symmetric scaling was made, with null in place of the
    // object.
    std::string symmetric = "null";
    if (f.symmetric.used)
        symmetric = "{\"scale\": " + json_range(f.symmetric.range) +
                    ", \"pivots_1x1\": " + json_count(f.symmetric.num_1x1) +
                    ", \"pivots_2x2\": " + json_count(f.symmetric.num_2x2) +
                    ", \"pivots_1x1_zero_diagonal\": " +
                    json_count(f.symmetric.num_1x1_zero_diagonal) +
                    ", \"max_scaled\": " + json_number(f.symmetric.max_scaled) + "}";
    const char *why = incomplete_name(f.incomplete);
    const luprep_pivot_stats &s = f.stats;
    // "complete" only says that the matched rows number n. It can be true while "incomplete" holds
    // a reason, namely when stored zeros were matched, so a reader who needs a usable diagonal has
    // to look at both.
    std::fprintf(out,
                 "%s, \"matrix\": {\"path\": %s, \"n\": %lld, \"nnz\": %lld, \"field\": %s, "
                 "\"symmetry\": %s, \"declared_entries\": %lld, \"expanded_entries\": %lld, "
                 "\"explicit_zeros\": %lld, \"repeats_summed\": %lld, \"complex_magnitudes\": %s, "
                 "\"compressed\": %s, \"bytes_read\": %lld, \"mirror_pairs_summed\": %lld}, "
                 "\"time_ms\": {\"read\": %s, \"static_pivoting\": %s}, \"read_mb_per_s\": %s, "
                 "\"matching\": {\"matched_rows\": %lld, \"complete\": %s, "
                 "\"matched_stored_zeros\": %lld, \"structural_rank\": %lld, "
                 "\"structural_rank_nonzero\": %lld, \"incomplete\": %s, "
                 "\"empty_rows\": %lld, \"zero_rows\": %lld, "
                 "\"matched_first_assignment\": %lld, \"matched_second_pass\": %lld, "
                 "\"matched_by_search\": %lld, \"searches\": %lld, \"failed_searches\": %lld, "
                 "\"finished_columns\": %lld}, "
                 "\"original\": %s, \"permuted_scaled\": %s, \"scaled_above_one\": %lld, "
                 "\"row_scale\": %s, \"col_scale\": %s, \"symmetric\": %s, "
                 "\"check_relative_difference\": %s, \"written\": %s, \"error\": %s}\n",
                 json_head().c_str(), json_string(f.path).c_str(), (long long)f.n, (long long)f.nnz,
                 json_string(info.field).c_str(), json_string(info.symmetry).c_str(),
                 (long long)info.declared_entries, (long long)info.expanded_entries,
                 (long long)info.explicit_zeros, (long long)info.repeats_summed,
                 info.complex_magnitudes ? "true" : "false", info.compressed ? "true" : "false",
                 (long long)info.bytes_read, (long long)info.mirror_pairs_summed,
                 json_number(f.read_ms).c_str(), json_number(f.pivot_ms).c_str(),
                 json_number(mb_per_s(f)).c_str(), (long long)f.matched,
                 f.matched == f.n ? "true" : "false", (long long)f.matched_zeros,
                 (long long)f.structural_rank, (long long)f.nonzero_rank,
                 why ? json_string(why).c_str() : "null", (long long)f.empty_rows,
                 (long long)f.zero_rows, (long long)s.matched_first_assignment,
                 (long long)s.matched_second_pass, (long long)s.matched_by_search,
                 (long long)s.searches, (long long)s.failed_searches, (long long)s.finished_columns,
                 json_diagonal(f.original).c_str(), json_diagonal(f.permuted).c_str(),
                 (long long)f.scaled_above_one, json_range(f.row_scale).c_str(),
                 json_range(f.col_scale).c_str(), symmetric.c_str(), json_number(f.check).c_str(),
                 written.c_str(), failure ? json_error(*failure).c_str() : "null");
}

// For a failure without facts to show: the object has only the version, the schema and the error,
// none of the matrix or matching keys that print_json writes.
void print_json_error(std::FILE *out, const Failure &failure) {
    std::fprintf(out, "%s, \"error\": %s}\n", json_head().c_str(), json_error(failure).c_str());
}

namespace {

// "iterated 1-norm equilibration, symmetric (one factor per index), from static pivoting's
// factors" and the like.
std::string scaling_words(const ScalingReport &r) {
    const ScalingChoice &c = r.choice;
    // The norm is named for the iterated method only, as the one-pass wording has it built in. The
    // first piece is made a std::string because two character pointers cannot be added.
    std::string words = c.method == LUPREP_SCALING_ONE_PASS
                            ? "one-pass max-norm scaling"
                            : std::string("iterated ") +
                                  (c.norm == LUPREP_NORM_ONE ? "1-norm" : "max-norm") +
                                  " equilibration";
    // The additions come in a fixed order, so 1-norm scaling with rounded factors and symmetry
    // reads "iterated 1-norm equilibration, factors powers of two, symmetric (one factor per
    // index)".
    if (c.power_of_two) words += ", factors powers of two";
    if (r.symmetric) words += ", symmetric (one factor per index)";
    if (c.from_matching) words += ", from static pivoting's factors";
    return words;
}

}  // namespace

void print_scaling_summary(std::FILE *out, const ScalingReport &r) {
    const luprep_scaling_result &s = r.result;
    std::fprintf(out, "matrix: %s\n", r.path.c_str());
    std::fprintf(out, "  n = %lld, nnz = %lld, read: %.3f ms\n", (long long)r.n,
                 (long long)r.nnz, r.read_ms);
    std::fprintf(out, "scaling: %s\n", scaling_words(r).c_str());
    std::fprintf(out, "  time: %.3f ms\n", r.scaling_ms);
    // Step count and convergence are reported for the iterated method only. A run that stopped
    // early still gets the full summary, because run_scaling treats it as a result and not as a
    // failure.
    if (r.choice.method == LUPREP_SCALING_ONE_PASS) {
        std::fprintf(out, "  steps: one pass\n");
    } else {
        std::fprintf(out, "  steps: %d, %s\n", s.steps,
                     s.converged ? "converged" : "stopped before reaching the tolerance");
    }
    std::fprintf(out, "  final deviation: %s (largest |1 - norm| of a row or column)\n",
                 g6(s.deviation).c_str());
    if (r.choice.from_matching)
        std::fprintf(out, "  matching: %lld of %lld rows matched\n", (long long)s.matched,
                     (long long)r.n);
    std::fprintf(out, "  rows without a nonzero entry: %lld, columns: %lld (factor 1)\n",
                 (long long)s.empty_rows, (long long)s.empty_cols);
    // The two shifts cancel in each scaled entry: with shift 3 the row factor carries 2^3 = 8 and
    // the column factor 1/8, so the product row factor * entry * column factor is unchanged.
    if (s.shift != 0)
        std::fprintf(out, "  factors shifted into the double range: rows by 2^%d, columns by 2^%d\n",
                     s.shift, -s.shift);
    const struct {
        const char *name;
        const ScaleRange &range;
    } ranges[] = {{r.symmetric ? "scale" : "row_scale", r.row_scale},
                  {"col_scale", r.col_scale}};
    for (const auto &k : ranges) {
        // With one factor per index a second line would repeat the first. The entry is recognised
        // by address, which works only because the struct holds a reference; with a copied range
        // the test would never be true and the line would be printed.
        if (r.symmetric && &k.range == &r.col_scale) continue;
        std::fprintf(out, "%s: %s .. %s\n", k.name, g6(k.range.min).c_str(),
                     g6(k.range.max).c_str());
    }
    std::fprintf(out, "largest scaled entry: %s\n", g6(r.max_scaled).c_str());
    if (!r.written.empty()) {
        std::fprintf(out, "written:");
        for (const std::string &name : r.written) std::fprintf(out, " %s", name.c_str());
        std::fprintf(out, "\n");
    }
}

// Unlike the text summary, this prints both factor ranges for a symmetric scaling too, so the keys
// do not depend on the options.
void print_scaling_json(std::FILE *out, const ScalingReport &r) {
    const luprep_scaling_result &s = r.result;
    std::string written = "[";
    for (size_t k = 0; k < r.written.size(); ++k)
        written += (k ? ", " : "") + json_string(r.written[k]);
    written += "]";
    // A run that missed the tolerance shows as "converged": false with a null error. A negative
    // matched count becomes null, while 0 stays a number. The steps and the norm are printed for
    // the one-pass method as well.
    std::fprintf(out,
                 "%s, \"matrix\": {\"path\": %s, \"n\": %lld, \"nnz\": %lld}, "
                 "\"time_ms\": {\"read\": %s, \"scaling\": %s}, "
                 "\"scaling\": {\"method\": %s, \"norm\": %s, \"symmetric\": %s, "
                 "\"from_matching\": %s, \"power_of_two\": %s, \"steps\": %d, "
                 "\"converged\": %s, \"deviation\": %s, \"matched\": %s, "
                 "\"empty_rows\": %lld, \"empty_cols\": %lld, \"shift\": %d, "
                 "\"row_scale\": %s, \"col_scale\": %s, \"max_scaled\": %s}, "
                 "\"written\": %s, \"error\": null}\n",
                 json_head().c_str(), json_string(r.path).c_str(), (long long)r.n,
                 (long long)r.nnz, json_number(r.read_ms).c_str(),
                 json_number(r.scaling_ms).c_str(),
                 json_string(r.choice.method == LUPREP_SCALING_ONE_PASS ? "one_pass" : "iterated")
                     .c_str(),
                 json_string(r.choice.norm == LUPREP_NORM_ONE ? "one" : "max").c_str(),
                 r.symmetric ? "true" : "false", r.choice.from_matching ? "true" : "false",
                 r.choice.power_of_two ? "true" : "false", s.steps,
                 s.converged ? "true" : "false", json_number(s.deviation).c_str(),
                 s.matched >= 0 ? json_count(s.matched).c_str() : "null",
                 (long long)s.empty_rows, (long long)s.empty_cols, s.shift,
                 json_range(r.row_scale).c_str(), json_range(r.col_scale).c_str(),
                 json_number(r.max_scaled).c_str(), written.c_str());
}

}  // namespace luprep_tool
