// Matrix Market writer: a CSRMatrix as a coordinate general file, values in the shortest form
// that reads back to the same double, formatted on several threads in chunks of rows that are
// written in order (the bytes do not depend on the number of threads), gzip-compressed when
// the name ends in .gz (each chunk then a gzip member of its own, compressed on its thread: a
// sequence of members is one gzip file to every reader of them).
//
// A regular file (or a new one) is written under a temporary name in the same folder and renamed
// over the target when complete, so that a failed or cancelled write leaves no partial file
// under the target's name; a pipe, a terminal or "-" (standard output) is written directly. A
// file that exists is written as `>` would write it: only with its own write permission, keeping
// its mode, owner and group, and through links the file they name.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <luprep/matrix_market.h>

#include "base/error.h"
#include "base/parallel.h"
#include "base/report.h"
#include "base/run_control.h"
#include "io/mm_error.h"

namespace luprep::io {
namespace {

constexpr int64_t kEntriesPerChunk = 1 << 15;         // entries formatted by one thread at a time
constexpr size_t kLongestLine = 2 * 20 + 2 + 32 + 1;  // two indices, blanks, a value, '\n'
constexpr int kMostLinks = 40;  // links followed to the file written, as Linux follows them

bool ends_with_gz(const char *path) {
    const size_t length = std::strlen(path);
    return length >= 3 && strcasecmp(path + length - 3, ".gz") == 0;
}

// Checks that A is a CSR matrix the writer can write in `field`. LUPREP_OK or a code.
int check_matrix(const CSRMatrix &A, int field, const ErrorSink &sink) {
    if (field != LUPREP_MM_FIELD_REAL && field != LUPREP_MM_FIELD_INTEGER &&
        field != LUPREP_MM_FIELD_PATTERN)
        return fail(sink, LUPREP_MM_ERR_INVALID_MATRIX, 0, "unknown field %d", field);
    if (A.num_row < 0 || A.num_col < 0 || A.nnz < 0)
        return fail(sink, LUPREP_MM_ERR_INVALID_MATRIX, 0, "negative size %lld x %lld, nnz %lld",
                    (long long)A.num_row, (long long)A.num_col, (long long)A.nnz);
    if (A.row_pointers == nullptr || (A.nnz > 0 && A.col_indices == nullptr) ||
        (A.nnz > 0 && field != LUPREP_MM_FIELD_PATTERN && A.csr_values == nullptr))
        return fail(sink, LUPREP_ERR_NULL_ARGUMENT, 0, "null array in the matrix record");
    if (A.row_pointers[0] != 0 || A.row_pointers[A.num_row] != A.nnz)
        return fail(sink, LUPREP_MM_ERR_INVALID_MATRIX, 0,
                    "row pointers must run from 0 to nnz = %lld", (long long)A.nnz);
    for (int64_t i = 0; i < A.num_row; ++i)
        if (A.row_pointers[i + 1] < A.row_pointers[i]) {
            Failure &f = *sink.failure;
            fail(sink, LUPREP_MM_ERR_INVALID_MATRIX, 0, "row pointers decrease after row %lld",
                 (long long)i + 1);
            f.row = i;
            return f.status;
        }
    for (int64_t k = 0; k < A.nnz; ++k) {
        const int64_t j = A.col_indices[k];
        const double v = field == LUPREP_MM_FIELD_PATTERN ? 0.0 : A.csr_values[k];
        const char *wrong = nullptr;
        if (j < 0 || j >= A.num_col)
            wrong = "column index outside the matrix";
        else if (!std::isfinite(v))
            wrong = "value that is not finite";
        else if (field == LUPREP_MM_FIELD_INTEGER && (v != std::trunc(v) || std::fabs(v) >= 0x1p63))
            wrong = "value that is not an integer";
        if (wrong) {
            const int64_t row =
                std::upper_bound(A.row_pointers, A.row_pointers + A.num_row + 1, k) -
                A.row_pointers - 1;
            fail(sink, LUPREP_MM_ERR_INVALID_MATRIX, 0, "stored entry %lld (row %lld) holds a %s",
                 (long long)k, (long long)row + 1, wrong);
            sink.failure->row = row;
            sink.failure->col = j;
            return LUPREP_MM_ERR_INVALID_MATRIX;
        }
    }
    return LUPREP_OK;
}

// The text (or gzip member) of entries [begin, end) of A.
struct Piece {
    char *data = nullptr;
    size_t size = 0, cap = 0;
    bool failed = false;
    size_t failed_bytes = 0;
    ~Piece() { std::free(data); }
    bool reserve(size_t bytes) {
        if (bytes <= cap) return true;
        char *p = static_cast<char *>(std::realloc(data, bytes));
        if (p == nullptr) {
            failed = true;
            failed_bytes = bytes;
            return false;
        }
        data = p;
        cap = bytes;
        return true;
    }
};

// Formats entries [begin, end) (row `row` holds entry begin) into text.
void format_entries(const CSRMatrix &A, int field, int64_t begin, int64_t end, Piece &text) {
    if (!text.reserve((size_t)(end - begin) * kLongestLine)) return;
    char *p = text.data;
    int64_t i = std::upper_bound(A.row_pointers, A.row_pointers + A.num_row + 1, begin) -
                A.row_pointers - 1;
    for (int64_t k = begin; k < end; ++k) {
        while (A.row_pointers[i + 1] <= k) ++i;
        p = std::to_chars(p, p + 20, (long long)i + 1).ptr;
        *p++ = ' ';
        p = std::to_chars(p, p + 20, (long long)A.col_indices[k] + 1).ptr;
        if (field == LUPREP_MM_FIELD_REAL) {
            *p++ = ' ';
            p = std::to_chars(p, p + 32, A.csr_values[k]).ptr;  // shortest exact form
        } else if (field == LUPREP_MM_FIELD_INTEGER) {
            *p++ = ' ';
            p = std::to_chars(p, p + 32, A.csr_values[k], std::chars_format::fixed).ptr;
        }
        *p++ = '\n';
    }
    text.size = (size_t)(p - text.data);
}

// Compresses text[0 .. size-1] into out as one gzip member.
void compress_member(const Piece &text, Piece &out) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        out.failed = true;
        out.failed_bytes = 256 << 10;  // zlib's deflate state, about
        return;
    }
    const size_t bound = deflateBound(&z, (uLong)text.size) + 32;
    if (!out.reserve(bound)) {
        deflateEnd(&z);
        return;
    }
    z.next_in = reinterpret_cast<Bytef *>(text.data);
    z.avail_in = (uInt)text.size;
    z.next_out = reinterpret_cast<Bytef *>(out.data);
    z.avail_out = (uInt)out.cap;
    const int code = deflate(&z, Z_FINISH);
    out.size = out.cap - z.avail_out;
    deflateEnd(&z);
    if (code != Z_STREAM_END) {
        out.failed = true;
        out.failed_bytes = bound;
    }
}

// Writes all of data[0 .. size-1] to fd. False on an error (errno set).
bool write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// The file that writing to `path` writes, as `>` finds it: path itself, or the file its links
// lead to (a link naming a file that is not there yet names the file to create). Returns 0, or
// an errno value.
int file_written(const std::string &path, std::string &file) {
    file = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {  // the links lead to an existing file
        file = resolved;
        return 0;
    }
    for (int hops = 0; hops < kMostLinks; ++hops) {  // a dangling link: followed by hand
        if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        char to[PATH_MAX];
        const ssize_t length = ::readlink(file.c_str(), to, sizeof to);
        if (length < 0) return errno;
        if ((size_t)length == sizeof to) return ENAMETOOLONG;
        const std::string named(to, (size_t)length);
        const size_t slash = file.rfind('/');
        file = named[0] == '/' || slash == std::string::npos ? named
                                                            : file.substr(0, slash + 1) + named;
    }
    return ELOOP;
}

// The target file: a temporary file beside a regular (or new) file, renamed over it at the end;
// or the target itself (standard output, a pipe, a device, and a file of another user that the
// caller may write but could not give back to its owner).
//
// A file that exists is replaced only when the caller may write it (its own write permission
// decides, as for `>`), and the file that replaces it keeps its permission bits, owner and group.
struct Target {
    std::string path, temporary;
    int fd = -1;
    bool own = false;

    int open(const char *name, const ErrorSink &sink) {
        if (std::strcmp(name, "-") == 0) {
            fd = STDOUT_FILENO;
            return LUPREP_OK;
        }
        if (const int error = file_written(name, path))
            return fail(sink, LUPREP_MM_ERR_WRITE, 0, "cannot write: %s", std::strerror(error));
        struct stat st;
        const bool exists = ::stat(path.c_str(), &st) == 0;
        own = true;
        if (exists && !S_ISREG(st.st_mode)) return open_in_place(sink);
        if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(sink, LUPREP_MM_ERR_WRITE, 0, "cannot write: %s", std::strerror(errno));
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary =
                path + ".tmp" + std::to_string((long)getpid()) + "-" + std::to_string(counter++);
            // Created as open(2) creates files (mode 0666 less the umask), or with the mode of
            // the file it replaces.
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        exists ? (st.st_mode & 07777) : 0666);
            if (fd >= 0 || errno != EEXIST) break;
        }
        if (fd < 0) {
            temporary.clear();
            return fail(sink, LUPREP_MM_ERR_WRITE, 0, "cannot create: %s", std::strerror(errno));
        }
        if (!exists) return LUPREP_OK;
        // The owner first (a change of owner clears the set-user-ID bits), then the mode. A
        // group the caller is not in cannot be kept: the file then takes the caller's group.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && st.st_uid != ::geteuid()) {
            discard_temporary();  // another user's file, and it could not stay theirs
            return open_in_place(sink);
        }
        ::fchmod(fd, st.st_mode & 07777);
        return LUPREP_OK;
    }
    // Opens the target itself for writing (truncated when it is a regular file).
    int open_in_place(const ErrorSink &sink) {
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return fail(sink, LUPREP_MM_ERR_WRITE, 0, "cannot open for writing: %s",
                        std::strerror(errno));
        return LUPREP_OK;
    }
    void discard_temporary() {
        ::close(fd);
        fd = -1;
        ::unlink(temporary.c_str());
        temporary.clear();
    }
    // Completes the file (renames it over the target). LUPREP_OK or a code.
    int finish(const ErrorSink &sink) {
        if (!own) return LUPREP_OK;
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0)
            return fail(sink, LUPREP_MM_ERR_WRITE, 0, "cannot write: %s", std::strerror(errno));
        if (!temporary.empty() && ::rename(temporary.c_str(), path.c_str()) != 0)
            return fail(sink, LUPREP_MM_ERR_WRITE, 0, "cannot rename the written file: %s",
                        std::strerror(errno));
        temporary.clear();
        return LUPREP_OK;
    }
    ~Target() {
        if (own && fd >= 0) ::close(fd);
        if (!temporary.empty()) ::unlink(temporary.c_str());
    }
};

int write_matrix(const char *path, const CSRMatrix *A, int field, const luprep_options *options,
                 Failure &f) {
    const ErrorSink sink{&f};
    if (path == nullptr || A == nullptr)
        return fail(sink, LUPREP_ERR_NULL_ARGUMENT, 0, "null path or matrix pointer");
    int status = check_matrix(*A, field, sink);
    if (status != LUPREP_OK) return status;
    detail::RunControl run(options);
    Target target;
    if ((status = target.open(path, sink)) != LUPREP_OK) return status;
    const bool gz = std::strcmp(path, "-") != 0 && ends_with_gz(path);

    const int threads = run.threads_for(A->nnz);
    Piece *text = new (std::nothrow) Piece[(size_t)threads];
    Piece *packed = gz ? new (std::nothrow) Piece[(size_t)threads] : nullptr;
    if (text == nullptr || (gz && packed == nullptr)) {
        delete[] text;
        return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                    "out of memory for %d output buffers (%zu bytes)", threads,
                    (size_t)threads * sizeof(Piece) * (gz ? 2 : 1));
    }
    // The header is the first piece of text (its own gzip member when compressed).
    const char *field_word = field == LUPREP_MM_FIELD_REAL      ? "real"
                             : field == LUPREP_MM_FIELD_INTEGER ? "integer"
                                                                : "pattern";
    char header[160];
    const int header_size = std::snprintf(
        header, sizeof header, "%%%%MatrixMarket matrix coordinate %s general\n%lld %lld %lld\n",
        field_word, (long long)A->num_row, (long long)A->num_col, (long long)A->nnz);
    int64_t done = 0;
    for (bool first = true; status == LUPREP_OK && (first || done < A->nnz); first = false) {
        // One round: up to `threads` chunks of entries formatted side by side, then written in
        // order.
        const int64_t round = std::min<int64_t>(A->nnz - done, threads * kEntriesPerChunk);
        const int parts =
            (int)std::min<int64_t>(threads, (round + kEntriesPerChunk - 1) / kEntriesPerChunk);
        detail::run_parallel(std::max(parts, 1), [&](int t) {
            Piece &piece = text[t];
            piece.size = 0;
            if (parts > 0)
                format_entries(*A, field, done + detail::part_begin(round, parts, t),
                               done + detail::part_begin(round, parts, t + 1), piece);
            if (t == 0 && first && !piece.failed) {  // the header in front
                if (piece.reserve(piece.size + (size_t)header_size)) {
                    std::memmove(piece.data + header_size, piece.data, piece.size);
                    std::memcpy(piece.data, header, (size_t)header_size);
                    piece.size += (size_t)header_size;
                }
            }
            if (gz && !piece.failed) compress_member(piece, packed[t]);
        });
        for (int t = 0; t < std::max(parts, 1) && status == LUPREP_OK; ++t) {
            const Piece &out = gz ? packed[t] : text[t];
            if (text[t].failed || out.failed)
                status = fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                              "out of memory for an output buffer of %zu bytes",
                              text[t].failed ? text[t].failed_bytes : out.failed_bytes);
            else if (!write_all(target.fd, out.data, out.size))
                status =
                    fail(sink, LUPREP_MM_ERR_WRITE, 0, "cannot write: %s", std::strerror(errno));
        }
        done += round;
        if (status == LUPREP_OK && run.checkpoint(LUPREP_PHASE_WRITE, done, A->nnz))
            status =
                fail(sink, LUPREP_ERR_CANCELLED, 0, "writing cancelled by the progress callback");
    }
    delete[] text;
    delete[] packed;
    if (status == LUPREP_OK) status = target.finish(sink);
    return status;
}

}  // namespace
}  // namespace luprep::io

using namespace luprep::io;

extern "C" int luprep_write_matrix_market(const char *path, const CSRMatrix *A, int field,
                                          const luprep_options *options, luprep_error *error) {
    Failure f;
    const int status = status_without_exceptions(
        f, "the writer", [&] { return write_matrix(path, A, field, options, f); });
    if (status == LUPREP_OK)
        luprep::detail::error_clear(error);
    else
        report_failure(f, path ? path : "(null)", error);
    return status;
}

extern "C" void write_matrix_market(const char *path, const CSRMatrix *A, int field) {
    luprep_error error;
    if (luprep_write_matrix_market(path, A, field, nullptr, &error) != LUPREP_OK)
        LUPREP_FATAL("%s\n", error.message);
}
