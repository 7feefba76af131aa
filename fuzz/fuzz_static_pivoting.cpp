// libFuzzer target: luprep_pivot on compressed-row records decoded from arbitrary bytes.
//
// Every input becomes a record whose arrays have exactly the lengths it claims (row_pointers
// num_row + 1 entries, col_indices and csr_values nnz entries, each its own heap block), so that
// AddressSanitizer flags any read the library makes outside them. The decoder reaches valid
// matrices as easily as every kind of invalid one: negative n or nnz, row pointers that repeat,
// decrease or leave 0 .. nnz, columns out of range or repeated in a row, NaN and infinities,
// stored zeros, rows of zeros, null pointers, and calls with or without options and an error
// record.
//
// Input format (bytes read front to back; reads past the end give 0):
//   flags   bits 0-2: the call (0-4: the default options, 5: two threads, 6: the 64-bit search
//                     state, 7: no error record)
//           bit 3: an options record (else null; 5 and 6 pass one in any case)
//           bit 4: raw row pointers (else row lengths)
//           bit 5: nnz apart from row_pointers[n] bit 6: negative n
//           bit 7: one null pointer, chosen by the next byte % 8 (0: the matrix, 1-4: the
//                  result, 5-7: row_pointers, col_indices, csr_values)
//   n       0 .. 64 (byte % 65); with bit 6: -1 - byte, or INT64_MIN for 0xFF
//   rows    row lengths: n bytes, row i has byte % (n + 2) entries, row_pointers[0] = 0;
//           raw: n + 1 signed bytes, row_pointers[0] and then the differences, where -128
//           stands for INT64_MIN as row_pointers[0] and for INT64_MAX as a later pointer
//   nnz     with bit 5: one signed byte added to row_pointers[n] (-128: INT64_MIN)
//   entries nnz times: a column byte (below 0xF8: byte % n; 0xF8 .. 0xFF: n, n + 1, -1, -2,
//           -5, INT64_MIN, INT64_MAX, 255) and a value byte (0x00: 1, 0x01: +0, 0x02: -0,
//           0x03: NaN, 0x04: +inf, 0x05: -inf, 0x06: DBL_MAX, 0x07: -DBL_MAX, 0x08: DBL_MIN,
//           0x09: the least subnormal, 0x0A: 1e300, 0x0B: 1e-300, 0x0C: -NaN, 0x0D: signalling
//           NaN, 0x0E: 1e-310, 0x0F: the next 8 bytes as a little-endian double; otherwise
//           bit 7 the sign and (low nibble + 1) * 2^(((byte >> 4) & 7) - 4) the magnitude)
//
// On success the outputs must hold the documented properties, for magnitudes anywhere in the
// double range, and equal those of the independent oracle bit for bit; on failure the status
// must name a defect that the record has, the result must stay zeroed and the error record must
// hold the status and a message.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <luprep/pivoting.h>

#include "check.h"
#include "testing/pivot_properties.h"
#include "testing/reference/reference_pivoting.h"
#include "testing/structural_rank.h"

namespace {

constexpr int64_t kMaxOrder = 64;
constexpr int64_t kMaxEntries = 1 << 14;  // bounds the arrays the harness allocates
constexpr size_t kMessageSize = 256;
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// The input read front to back; past its end every byte is 0.
class ByteReader {
   public:
    ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int8_t signed_byte() { return (int8_t)byte(); }
    double raw_double() {
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k) bits |= (uint64_t)byte() << (8 * k);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

   private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// An array of exactly max(count, 0) zeroed elements in a heap block of its own; for 0 the block
// has no element that a read may touch.
template <typename T>
std::unique_ptr<T[]> exact_array(int64_t count) {
    return std::unique_ptr<T[]>(new T[(size_t)std::max<int64_t>(count, 0)]());
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kInt64Max : kInt64Min;
    return sum;
}

enum NullChoice {
    kNullMatrix,
    kNullResult,  // 1 .. 4 all pass a null result
    kNullResultLast = 4,
    kNullAp,
    kNullAi,
    kNullAx,
    kNoNull
};

// One decoded call: the record, which pointer (if any) is passed as null, the options and whether
// an error record is passed.
struct Case {
    int64_t n = 0;
    int64_t nnz = 0;
    int64_t ap_length = 0;     // elements allocated for row_pointers
    int64_t entry_length = 0;  // elements allocated for col_indices and csr_values
    std::unique_ptr<int64_t[]> ap, ai;
    std::unique_ptr<double[]> ax;
    NullChoice null_choice = kNoNull;
    bool with_options = false;  // an options record, with the two fields below
    int num_threads = 0;
    int index_width = 0;
    bool error_null = false;

    CSRMatrix record() const {
        return CSRMatrix{n,
                         n,
                         nnz,
                         null_choice == kNullAp ? nullptr : ap.get(),
                         null_choice == kNullAi ? nullptr : ai.get(),
                         null_choice == kNullAx ? nullptr : ax.get()};
    }
};

// Value bytes 0x00 .. 0x0E; 0x0F announces a raw double.
const double kSpecialValues[15] = {1.0,
                                   0.0,
                                   -0.0,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   HUGE_VAL,
                                   -HUGE_VAL,
                                   DBL_MAX,
                                   -DBL_MAX,
                                   DBL_MIN,
                                   std::numeric_limits<double>::denorm_min(),
                                   1e300,
                                   1e-300,
                                   -std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::signaling_NaN(),
                                   1e-310};

double decode_value(ByteReader &in) {
    const uint8_t v = in.byte();
    if (v < 0x0F) return kSpecialValues[v];
    if (v == 0x0F) return in.raw_double();
    const double magnitude = std::ldexp((double)((v & 0x0F) + 1), ((v >> 4) & 7) - 4);
    return (v & 0x80) ? -magnitude : magnitude;
}

int64_t decode_column(ByteReader &in, int64_t n) {
    const uint8_t c = in.byte();
    if (c < 0xF8) return n > 0 ? c % n : c;
    const int64_t special[8] = {n, n + 1, -1, -2, -5, kInt64Min, kInt64Max, 255};
    return special[c - 0xF8];
}

void decode(ByteReader &in, Case &k) {
    const uint8_t flags = in.byte();
    const int call = flags & 7;
    k.error_null = call == 7;
    k.num_threads = call == 5 ? 2 : 0;
    k.index_width = call == 6 ? 64 : 0;
    k.with_options = (flags & 0x08) != 0 || call == 5 || call == 6;
    const bool raw_pointers = (flags & 0x10) != 0;
    const bool nnz_apart = (flags & 0x20) != 0;
    const bool negative_n = (flags & 0x40) != 0;
    if (flags & 0x80) {
        const int choice = in.byte() % 8;
        k.null_choice = choice <= kNullResultLast ? (choice == 0 ? kNullMatrix : kNullResult)
                                                  : (NullChoice)choice;
    }

    const uint8_t size_byte = in.byte();
    if (negative_n) {
        k.n = size_byte == 0xFF ? kInt64Min : -1 - (int64_t)size_byte;
    } else {
        k.n = size_byte % (kMaxOrder + 1);
    }

    // ---- row pointers ----
    k.ap_length = k.n >= 0 ? k.n + 1 : 0;
    k.ap = exact_array<int64_t>(k.ap_length);
    for (int64_t i = 0; i < k.ap_length; ++i) {
        if (!raw_pointers) {
            k.ap[i] = i == 0 ? 0 : k.ap[i - 1] + in.byte() % (k.n + 2);
            continue;
        }
        const int8_t d = in.signed_byte();
        if (d == -128) {
            k.ap[i] = i == 0 ? kInt64Min : kInt64Max;
        } else {
            k.ap[i] = i == 0 ? d : saturating_add(k.ap[i - 1], d);
        }
    }

    // ---- nnz: the entry arrays really have nnz elements, whatever row_pointers[n] says ----
    const int64_t last = k.ap_length > 0 ? k.ap[k.ap_length - 1] : 0;
    k.nnz = std::clamp<int64_t>(last, 0, kMaxEntries);
    if (nnz_apart) {
        const int8_t d = in.signed_byte();
        k.nnz = d == -128 ? kInt64Min : k.nnz + d;
    }
    k.entry_length = std::max<int64_t>(k.nnz, 0);
    k.ai = exact_array<int64_t>(k.entry_length);
    k.ax = exact_array<double>(k.entry_length);
    for (int64_t j = 0; j < k.entry_length; ++j) {
        k.ai[j] = decode_column(in, k.n);
        k.ax[j] = decode_value(in);
    }
}

// ---- what the library must report ----

// The failure codes that the record justifies. Among the row pointers the first offending row is
// the one reported (an empty row before a decreasing pointer); the order among the other defects
// is the library's choice, so every defect found is accepted. Entries are examined only when
// the row pointers and extents make them readable.
std::vector<int> justified_failures(const Case &k) {
    if (k.null_choice <= kNullResultLast) return {LUPREP_ERR_NULL_ARGUMENT};
    std::vector<int> codes;
    if (k.n < 0) codes.push_back(LUPREP_ERR_NEGATIVE_SIZE);
    if (k.nnz < 0) codes.push_back(LUPREP_ERR_NEGATIVE_SIZE);
    // The row pointers must span the stored entries exactly: row_pointers[0] = 0 and
    // row_pointers[n] = nnz (a matrix of order 0 passed without row pointers has none to check).
    if (k.n == 0 && k.null_choice != kNullAp && (k.ap[0] != 0 || k.nnz != 0))
        codes.push_back(LUPREP_ERR_ROWPTR_RANGE);
    if (k.n <= 0) return codes;
    if (k.null_choice != kNoNull) {  // row pointers, column indices or values
        codes.push_back(LUPREP_ERR_NULL_ARGUMENT);
        if (k.null_choice == kNullAp) return codes;
    }
    const int64_t *ap = k.ap.get();
    for (int64_t i = 0; i < k.n; ++i) {
        if (ap[i] < ap[i + 1]) continue;
        codes.push_back(ap[i] == ap[i + 1] ? LUPREP_ERR_EMPTY_ROW : LUPREP_ERR_DECREASING_ROWPTR);
        return codes;
    }
    if (ap[0] != 0 || ap[k.n] != k.nnz) codes.push_back(LUPREP_ERR_ROWPTR_RANGE);
    if (!codes.empty()) return codes;

    std::vector<int64_t> seen_in_row(k.n, -1);  // column -> last row that held it
    for (int64_t i = 0; i < k.n; ++i) {
        bool any_nonzero = false;
        for (int64_t j = ap[i]; j < ap[i + 1]; ++j) {
            const int64_t col = k.ai[j];
            const double a = std::fabs(k.ax[j]);
            if (a > 0) any_nonzero = true;  // NaN does not raise the row maximum either
            if (!std::isfinite(a)) codes.push_back(LUPREP_ERR_NONFINITE_VALUE);
            if (col < 0 || col >= k.n) {
                codes.push_back(LUPREP_ERR_COLUMN_INDEX);
            } else if (seen_in_row[col] == i) {
                codes.push_back(LUPREP_ERR_DUPLICATE_ENTRY);
            } else {
                seen_in_row[col] = i;
            }
        }
        if (!any_nonzero) codes.push_back(LUPREP_ERR_ZERO_ROW);
    }
    return codes;
}

// The message the first offending row pointer gets, or "" when the pointers are in order.
std::string row_pointer_message(const Case &k) {
    char text[kMessageSize] = "";
    for (int64_t i = 0; i < k.n; ++i) {
        if (k.ap[i] == k.ap[i + 1]) {
            std::snprintf(text, sizeof text,
                          "row %ld (0-based) has no entries: rowptr[%ld] = rowptr[%ld] = %ld",
                          (long)i, (long)i, (long)(i + 1), (long)k.ap[i]);
            break;
        }
        if (k.ap[i] > k.ap[i + 1]) {
            std::snprintf(text, sizeof text,
                          "the row pointers decrease at row %ld (0-based): rowptr[%ld] = %ld > "
                          "rowptr[%ld] = %ld",
                          (long)i, (long)i, (long)k.ap[i], (long)(i + 1), (long)k.ap[i + 1]);
            break;
        }
    }
    return text;
}

// ---- checks of one call ----

// The four output arrays of a call.
struct Outputs {
    int64_t *perm = nullptr, *iperm = nullptr;
    double *row_scale = nullptr, *col_scale = nullptr;
};

// perm, iperm and the factors of a successful call (n >= 0, every entry valid).
void check_outputs(const Case &k, const Outputs &out, int64_t &matched) {
    const int64_t n = k.n;
    CHECK(n == 0 || (out.perm && out.iperm && out.row_scale && out.col_scale));

    CHECK_NO_FAULT(luprep_test::matching_fault(n, k.ap.get(), k.ai.get(), out.perm, out.iperm));
    matched = 0;
    for (int64_t r = 0; r < n; ++r) matched += out.perm[r] >= 0;
    CHECK_NO_FAULT(luprep_test::factor_fault(n, out.perm, out.iperm, out.row_scale, out.col_scale));
}

bool normal(double x) {
    return std::fpclassify(x) == FP_NORMAL;
}

// What the values allow to be promised beyond the permutation.
void check_optimality(const Case &k, const Outputs &out, int64_t matched) {
    const int64_t n = k.n;
    bool stored_zero = false;
    for (int64_t j = k.ap[0]; j < k.ap[n]; ++j) stored_zero = stored_zero || k.ax[j] == 0;
    // A stored zero costs DBL_MAX / 5, and paths over several of them reach DBL_MAX and are never
    // taken; without one every path length is ordinary and the matching has maximum size.
    if (stored_zero) return;
    const int64_t rank = luprep_test::structural_rank(n, k.ap.get(), k.ai.get());
    CHECK_AT(matched == rank, matched, rank);

    // Complete matching: the duals certify a maximum-product matching, so every scaled entry is
    // at most 1 and the matched ones are 1 (up to rounding), whatever the magnitudes. Checked in
    // logarithms, since |a| * row_scale may overflow where the whole product does not, for every
    // entry whose two factors are normal doubles (whether all of them must be is decided by the
    // comparison with the oracle).
    if (matched < n) return;
    for (int64_t r = 0; r < n; ++r) {
        for (int64_t j = k.ap[r]; j < k.ap[r + 1]; ++j) {
            const int64_t c = k.ai[j];
            if (!normal(out.row_scale[r]) || !normal(out.col_scale[c])) continue;
            const double log_r = std::log(out.row_scale[r]), log_c = std::log(out.col_scale[c]);
            const double scaled = std::log(std::fabs(k.ax[j])) + log_r + log_c;
            const double tolerance = 1e-9 * (1 + std::fabs(log_r) + std::fabs(log_c));
            CHECK_AT(scaled <= tolerance, r, c);
            if (out.perm[r] == c) CHECK_AT(std::fabs(scaled) <= tolerance, r, c);
        }
    }
}

// The outputs equal, bit for bit, those of the independent oracle of static pivoting (which also
// decides, by the same rule, whether the factors are shifted into the normal range).
void check_against_reference(const Case &k, const Outputs &out) {
    const reference::Pivoting ref =
        reference::static_pivoting(k.n, k.ap.get(), k.ai.get(), k.ax.get());
    for (int64_t i = 0; i < k.n; ++i) {
        CHECK_AT(out.perm[i] == ref.perm[i], i, ref.perm[i]);
        CHECK_AT(out.iperm[i] == ref.iperm[i], i, ref.iperm[i]);
        CHECK_AT(std::memcmp(&out.row_scale[i], &ref.row_scale[i], sizeof(double)) == 0, i, 0);
        CHECK_AT(std::memcmp(&out.col_scale[i], &ref.col_scale[i], sizeof(double)) == 0, i, 1);
    }
}

void check_stats(const luprep_pivot_stats &s, int64_t n, int64_t matched) {
    CHECK(s.matched_first_assignment >= 0 && s.matched_second_pass >= 0 &&
          s.matched_by_search >= 0 && s.finished_columns >= 0);
    const int64_t by_phases =
        s.matched_first_assignment + s.matched_second_pass + s.matched_by_search;
    CHECK_AT(by_phases == matched, by_phases, matched);
    // Each row still unmatched after the initial matching roots one search, and a row whose
    // search fails stays unmatched.
    CHECK_AT(s.searches == s.matched_by_search + s.failed_searches, s.searches, s.failed_searches);
    CHECK_AT(s.failed_searches == n - matched, s.failed_searches, n - matched);
    const double times[4] = {s.cost_transform_ms, s.initial_matching_ms, s.augmenting_paths_ms,
                             s.final_phase_ms};
    for (double t : times) CHECK(std::isfinite(t) && t >= 0);
}

// The error record of a failed call: its status, a message that is a C string inside the record,
// never empty, and word for word for the row-pointer and all-zero-row failures.
void check_failure_message(int status, const Case &k, const luprep_error &error) {
    CHECK_AT(error.status == status, error.status, status);
    CHECK(std::memchr(error.message, '\0', sizeof error.message) != nullptr);
    CHECK(std::memchr(error.reason, '\0', sizeof error.reason) != nullptr);
    CHECK_AT(error.message[0] != '\0', status, 0);
    if (status == LUPREP_ERR_ZERO_ROW) {
        CHECK(std::strstr(error.message, " (0-based) has no nonzero value: it stores only ") !=
              nullptr);
    }
    if (status == LUPREP_ERR_EMPTY_ROW || status == LUPREP_ERR_DECREASING_ROWPTR)
        CHECK_AT(row_pointer_message(k) == error.message, status, 0);
}

// With LUPREP_FUZZ_TRACE set, each input's record and result go to stderr (for reproducing).
void trace(const Case &k, int status, const luprep_error &error) {
    static const bool enabled = std::getenv("LUPREP_FUZZ_TRACE") != nullptr;
    if (!enabled) return;
    std::fprintf(stderr,
                 "n = %ld, nnz = %ld, null pointer %d, options %d (%d threads, width %d)%s\n",
                 (long)k.n, (long)k.nnz, (int)k.null_choice, (int)k.with_options, k.num_threads,
                 k.index_width, k.error_null ? ", no error record" : "");
    for (int64_t i = 0; i < k.ap_length; ++i) std::fprintf(stderr, " %ld", (long)k.ap[i]);
    std::fprintf(stderr, k.ap_length > 0 ? "  <- row pointers\n" : "");
    for (int64_t j = 0; j < k.entry_length; ++j)
        std::fprintf(stderr, " %ld:%g", (long)k.ai[j], k.ax[j]);
    std::fprintf(stderr, k.entry_length > 0 ? "  <- entries\n" : "");
    const bool text = status != LUPREP_OK && !k.error_null;
    std::fprintf(stderr, "status %d%s%s\n", status, text ? ": " : "", text ? error.message : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ByteReader in(data, size);
    Case k;
    decode(in, k);

    // Copies to prove that the record is only read.
    const std::vector<int64_t> ap_copy(k.ap.get(), k.ap.get() + k.ap_length);
    const std::vector<int64_t> ai_copy(k.ai.get(), k.ai.get() + k.entry_length);
    std::vector<uint64_t> ax_bits(k.entry_length);
    if (k.entry_length > 0) std::memcpy(ax_bits.data(), k.ax.get(), ax_bits.size() * 8);

    // Records filled with garbage, as a caller's uninitialised ones.
    luprep_pivot_result result;
    std::memset(&result, 0xA5, sizeof result);
    luprep_error error;
    std::memset(&error, 0xA5, sizeof error);
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = k.num_threads;
    options.index_width = k.index_width;

    const CSRMatrix record = k.record();
    const int status = luprep_pivot(k.null_choice == kNullMatrix ? nullptr : &record,
                                    k.with_options ? &options : nullptr,
                                    k.null_choice == kNullResult ? nullptr : &result,
                                    k.error_null ? nullptr : &error);
    Outputs out;
    if (k.null_choice != kNullResult) {
        out.perm = result.perm;
        out.iperm = result.iperm;
        out.row_scale = result.row_scale;
        out.col_scale = result.col_scale;
    }

    trace(k, status, error);

    CHECK(std::equal(ap_copy.begin(), ap_copy.end(), k.ap.get()));
    CHECK(std::equal(ai_copy.begin(), ai_copy.end(), k.ai.get()));
    CHECK(ax_bits.empty() || std::memcmp(ax_bits.data(), k.ax.get(), ax_bits.size() * 8) == 0);

    const std::vector<int> justified = justified_failures(k);
    const int first_justified = justified.empty() ? LUPREP_OK : justified[0];
    if (status == LUPREP_OK) {
        CHECK_AT(justified.empty(), status, first_justified);
        int64_t matched = 0;
        check_outputs(k, out, matched);
        check_optimality(k, out, matched);
        check_against_reference(k, out);
        check_stats(result.stats, k.n, matched);
        CHECK_AT(result.n == k.n, result.n, k.n);
        CHECK_AT(result.matched == matched, result.matched, matched);
        CHECK_AT(result.stats.matched == matched, result.stats.matched, matched);
        if (!k.error_null) CHECK(error.status == LUPREP_OK && error.message[0] == '\0');
        luprep_free_pivot_result(&result);
        CHECK(result.perm == nullptr && result.n == 0);
        return 0;
    }
    // Out of memory is never justified: the sizes here are tiny.
    CHECK_AT(std::find(justified.begin(), justified.end(), status) != justified.end(), status,
             first_justified);
    if (k.null_choice != kNullResult) {
        const luprep_pivot_result zeroed{};
        CHECK(std::memcmp(&result, &zeroed, sizeof result) == 0);
    }
    if (!k.error_null) check_failure_message(status, k, error);
    return 0;
}
