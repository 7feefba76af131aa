// libFuzzer target: luprep_mm_read on arbitrary file contents.
//
// The reader takes a path, so every input is written to a temporary file of its own (named
// .mtx.gz when the input starts with the gzip magic bytes, so that the compressed path is
// fuzzed too, .mtx otherwise) and removed after the call. A successful read must give a
// well-formed square CSRMatrix that agrees with its info record and with the declared
// symmetry; a failed one must leave the record and info untouched and report "FILE:..." in the
// error record, its line within the file and its reason the message after the location. The
// input's length picks, now and then, no error record, no info record, or two threads.
//
// Requests above 64 MB fail as the C library's malloc would (see __asan_default_options below),
// so a size line that declares a huge matrix exercises the reader's out-of-memory path instead
// of exhausting the machine.
//
// Set LUPREP_FUZZ_TRACE to print each input's status and message on stderr.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <luprep/matrix_market.h>

#include "check.h"

// AddressSanitizer options compiled into this target (ASAN_OPTIONS overrides them): requests
// above 64 MB return null, as the C library's malloc does when memory runs out.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {

constexpr int64_t kMaxCheckedEntries = 1 << 16;  // symmetry is checked up to this many entries

// The input as a file that lives as long as this object.
class TempFile {
   public:
    TempFile(const uint8_t *data, size_t size) {
        const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/luprep-fuzz-XXXXXX";
        const int suffix = gzip ? 7 : 4;
        path_ += gzip ? ".mtx.gz" : ".mtx";
        const int fd = mkstemps(path_.data(), suffix);
        if (fd < 0) {
            std::perror("fuzz_matrix_market: mkstemps");
            std::abort();
        }
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) {
                std::perror("fuzz_matrix_market: write");
                std::abort();
            }
            done += (size_t)n;
        }
        close(fd);
    }
    ~TempFile() { unlink(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    const char *path() const { return path_.c_str(); }

   private:
    std::string path_;
};

bool one_of(const char *s, std::initializer_list<const char *> words) {
    return s && std::any_of(words.begin(), words.end(),
                            [s](const char *w) { return std::strcmp(s, w) == 0; });
}

// The record is a well-formed CSR matrix (square unless the file is general): pointers from 0
// to nnz that never decrease, columns in range and at most once per row (repeats are summed),
// finite values.
void check_record(const CSRMatrix &A) {
    const int64_t n = A.num_row, m = A.num_col;
    CHECK_AT(n >= 0 && m >= 0 && A.nnz >= 0, n, A.nnz);
    CHECK(A.row_pointers != nullptr);
    CHECK_AT(A.row_pointers[0] == 0 && A.row_pointers[n] == A.nnz, A.row_pointers[n], A.nnz);
    std::unordered_map<int64_t, int64_t> last_row_of;  // column -> last row that held it
    for (int64_t i = 0; i < n; ++i) {
        CHECK_AT(A.row_pointers[i] <= A.row_pointers[i + 1], i, A.row_pointers[i]);
        for (int64_t k = A.row_pointers[i]; k < A.row_pointers[i + 1]; ++k) {
            const int64_t c = A.col_indices[k];
            CHECK_AT(c >= 0 && c < m, i, c);
            const auto seen = last_row_of.find(c);
            CHECK_AT(seen == last_row_of.end() || seen->second != i, i, c);
            last_row_of[c] = i;
            CHECK_AT(std::isfinite(A.csr_values[k]), i, c);
        }
    }
}

// The counts of info agree with the record, and the values with the field and the symmetry:
// symmetric and hermitian files give a(j, i) = a(i, j) (hermitian and complex ones as
// magnitudes), skew ones a(j, i) = -a(i, j); pattern values count the repeats of an entry;
// complex magnitudes are never negative.
void check_against_info(const CSRMatrix &A, const luprep_mm_info &info, size_t size, bool gzip) {
    CHECK(one_of(info.field, {"real", "integer", "pattern", "complex"}));
    CHECK(one_of(info.symmetry, {"general", "symmetric", "skew-symmetric", "hermitian"}));
    CHECK_AT(info.expanded_entries >= info.declared_entries, info.expanded_entries,
             info.declared_entries);
    CHECK_AT(info.repeats_summed == info.expanded_entries - A.nnz, info.repeats_summed, A.nnz);
    CHECK_AT(info.complex_magnitudes == (std::strcmp(info.field, "complex") == 0),
             info.complex_magnitudes, 0);
    CHECK_AT(info.compressed == (int)gzip, info.compressed, gzip);
    if (!gzip)
        CHECK_AT(info.bytes_read >= 0 && (size_t)info.bytes_read <= size, info.bytes_read, size);
    CHECK(info.lines >= 1);
    // Entries stored together with their mirror: only in mirrored files, with the first line.
    CHECK_AT(info.mirror_pairs_summed >= 0 &&
                 (info.mirror_pairs_summed == 0 || std::strcmp(info.symmetry, "general") != 0),
             info.mirror_pairs_summed, 0);
    CHECK_AT((info.mirror_pairs_summed == 0) == (info.first_mirror_pair_line == -1),
             info.mirror_pairs_summed, info.first_mirror_pair_line);
    CHECK_AT(info.first_mirror_pair_line == -1 ||
                 (info.first_mirror_pair_line >= 3 && info.first_mirror_pair_line <= info.lines),
             info.first_mirror_pair_line, info.lines);
    CHECK_AT(2 * info.mirror_pairs_summed <= info.repeats_summed, info.mirror_pairs_summed,
             info.repeats_summed);
    int64_t zeros = 0;
    for (int64_t k = 0; k < A.nnz; ++k) zeros += A.csr_values[k] == 0;
    CHECK_AT(info.explicit_zeros == zeros, info.explicit_zeros, zeros);

    const bool pattern = std::strcmp(info.field, "pattern") == 0;
    const bool complex = std::strcmp(info.field, "complex") == 0;
    for (int64_t k = 0; k < A.nnz; ++k) {
        const double a = A.csr_values[k];
        if (pattern) CHECK_AT(a >= 1 && a == std::floor(a), k, 0);
        if (complex) CHECK_AT(a >= 0, k, 0);
    }

    const bool general = std::strcmp(info.symmetry, "general") == 0;
    if (!general) CHECK_AT(A.num_row == A.num_col, A.num_row, A.num_col);  // mirrored: square
    if (general || A.nnz > kMaxCheckedEntries) return;
    const bool skew = std::strcmp(info.symmetry, "skew-symmetric") == 0;
    std::unordered_map<uint64_t, double> value_at;
    const auto key = [n = (uint64_t)A.num_row](int64_t i, int64_t j) {
        return (uint64_t)i * n + (uint64_t)j;
    };
    for (int64_t i = 0; i < A.num_row; ++i)
        for (int64_t k = A.row_pointers[i]; k < A.row_pointers[i + 1]; ++k)
            value_at[key(i, A.col_indices[k])] = A.csr_values[k];
    for (int64_t i = 0; i < A.num_row; ++i) {
        for (int64_t k = A.row_pointers[i]; k < A.row_pointers[i + 1]; ++k) {
            const int64_t j = A.col_indices[k];
            const auto mirror = value_at.find(key(j, i));
            CHECK_AT(mirror != value_at.end(), i, j);
            const double expected = skew && !complex ? -A.csr_values[k] : A.csr_values[k];
            CHECK_AT(mirror->second == expected, i, j);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const TempFile file(data, size);
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;

    // Now and then no error record, no info record, or two threads.
    const size_t pick = size % 16;
    const bool error_null = pick == 15;
    const bool with_info = pick != 12;
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = pick == 14 ? 2 : 0;

    CSRMatrix A;
    luprep_mm_info info;
    luprep_error error;
    std::memset(&A, 0xA5, sizeof A);
    std::memset(&info, 0xA5, sizeof info);
    std::memset(&error, 0xA5, sizeof error);
    CSRMatrix A_before;
    luprep_mm_info info_before;
    std::memcpy(&A_before, &A, sizeof A);
    std::memcpy(&info_before, &info, sizeof info);

    const int status = luprep_mm_read(file.path(), &options, &A, with_info ? &info : nullptr,
                                      error_null ? nullptr : &error);
    if (std::getenv("LUPREP_FUZZ_TRACE")) {
        std::fprintf(stderr, "status %d%s%s\n", status, error_null ? "" : ": ",
                     error_null ? "" : error.message);
    }

    if (status == LUPREP_OK) {
        check_record(A);
        if (with_info) check_against_info(A, info, size, gzip);
        luprep_free_csr_matrix(&A);
        CHECK(A.row_pointers == nullptr && A.nnz == 0);
        if (!error_null) CHECK(error.status == LUPREP_OK && error.message[0] == '\0');
        return 0;
    }
    CHECK_AT((status >= LUPREP_MM_ERR_OPEN && status <= LUPREP_MM_ERR_OVERFLOW) ||
                 status == LUPREP_ERR_OUT_OF_MEMORY,
             status, 0);
    CHECK(std::memcmp(&A, &A_before, sizeof A) == 0);
    CHECK(std::memcmp(&info, &info_before, sizeof info) == 0);
    if (error_null) return 0;
    CHECK_AT(error.status == status, error.status, status);
    CHECK(std::memchr(error.message, '\0', sizeof error.message) != nullptr);
    CHECK(std::memchr(error.reason, '\0', sizeof error.reason) != nullptr);
    // "FILE:LINE: reason", or "FILE: reason" when no line is concerned.
    const char *message = error.message;
    const size_t path_length = std::strlen(file.path());
    CHECK_AT(std::strncmp(message, file.path(), path_length) == 0 &&
                 message[path_length] == ':' && message[path_length + 1] != '\0',
             status, 0);
    CHECK(error.reason[0] != '\0');
    CHECK_AT(error.line == -1 || error.line >= 1, error.line, 0);
    const size_t reason_length = std::strlen(error.reason), length = std::strlen(message);
    if (length + 1 < sizeof error.message)  // a message cut at the record's end ends elsewhere
        CHECK(reason_length < length &&
              std::strcmp(message + length - reason_length, error.reason) == 0);
    return 0;
}
