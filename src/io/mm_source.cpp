// Line source of the Matrix Market reader: the file's text in large chunks, read with read(2)
// or, for names ending in .gz, through zlib; a progress line on stderr for long reads when
// stderr is a terminal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "io/mm_internal.h"

namespace luprep::io {
namespace {

constexpr size_t kChunk = (size_t)4 << 20;     // bytes asked for per read
constexpr size_t kMaxLine = (size_t)64 << 20;  // longest line the chunk may grow to hold
constexpr double kProgressDelay = 0.5;         // seconds of reading before the line appears
constexpr double kProgressInterval = 0.1;      // seconds between redraws

bool ends_with_gz(const char *path) {
    const size_t length = std::strlen(path);
    return length >= 3 && strcasecmp(path + length - 3, ".gz") == 0;
}

double seconds_between(const timespec &a, const timespec &b) {
    return (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) * 1e-9;
}

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Redraws "reading NAME: P% (M MB)" on stderr; the percentage follows the file on disk (the
// compressed bytes for .gz), and is left out when the size is unknown (a pipe, say).
void draw_progress(Source &s) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (seconds_between(s.started, now) < kProgressDelay) return;
    if (s.progress_shown && seconds_between(s.last_drawn, now) < kProgressInterval) return;
    s.last_drawn = now;
    s.progress_shown = true;
    const double mb = (double)s.bytes / 1e6;
    if (s.file_size > 0) {
        const int64_t done = s.gz ? (int64_t)gzoffset(static_cast<gzFile>(s.gz)) : s.bytes;
        std::fprintf(stderr, "\rreading %s: %3d%% (%.0f MB)", base_name(s.path),
                     (int)(100.0 * (double)done / (double)s.file_size), mb);
    } else {
        std::fprintf(stderr, "\rreading %s: %.0f MB", base_name(s.path), mb);
    }
    std::fflush(stderr);
}

// Reads up to `room` bytes into `to`; returns the count, 0 at the end, -1 on error (sink set).
int64_t read_some(Source &s, char *to, size_t room, const ErrorSink &sink, int *status) {
    if (s.gz) {
        gzFile gz = static_cast<gzFile>(s.gz);
        const int got = gzread(gz, to, (unsigned)room);
        int code = Z_OK;
        const char *text = gzerror(gz, &code);
        if (got > 0) return got;
        if (code == Z_OK) return 0;
        if (code == Z_BUF_ERROR)
            *status = fail(sink, LUPREP_MM_ERR_READ, s.line + 1,
                           "compressed data ends early (truncated .gz file)");
        else if (code == Z_DATA_ERROR)
            *status = fail(sink, LUPREP_MM_ERR_READ, s.line + 1, "compressed data is corrupt");
        else if (code == Z_MEM_ERROR)
            *status = fail(sink, LUPREP_MM_ERR_OUT_OF_MEMORY, s.line + 1, "out of memory in zlib");
        else if (code == Z_ERRNO)
            *status =
                fail(sink, LUPREP_MM_ERR_READ, s.line + 1, "read error: %s", std::strerror(errno));
        else
            *status = fail(sink, LUPREP_MM_ERR_READ, s.line + 1, "zlib error: %s", text);
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(s.fd, to, room);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        *status =
            fail(sink, LUPREP_MM_ERR_READ, s.line + 1, "read error: %s", std::strerror(errno));
        return -1;
    }
}

}  // namespace

int source_open(Source &s, const char *path, const ErrorSink &sink) {
    s = Source{};
    s.path = path;
    s.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (s.fd < 0) return fail(sink, LUPREP_MM_ERR_OPEN, 0, "cannot open: %s", std::strerror(errno));
    struct stat st;
    if (fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode)) s.file_size = (int64_t)st.st_size;
    if (ends_with_gz(path)) {
        s.gz = gzdopen(s.fd, "rb");  // owns fd from here on
        if (s.gz == nullptr) {
            ::close(s.fd);
            s.fd = -1;
            return fail(sink, LUPREP_MM_ERR_OUT_OF_MEMORY, 0, "cannot start zlib");
        }
        s.fd = -1;
        gzbuffer(static_cast<gzFile>(s.gz), 1u << 18);
    } else {
#ifdef POSIX_FADV_SEQUENTIAL
        posix_fadvise(s.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }
    s.cap = kChunk;
    s.buf = static_cast<char *>(std::malloc(s.cap + kPad));
    if (s.buf == nullptr) {
        source_close(s);
        return fail(sink, LUPREP_MM_ERR_OUT_OF_MEMORY, 0, "out of memory for the read buffer");
    }
    s.progress = isatty(STDERR_FILENO) == 1;
    clock_gettime(CLOCK_MONOTONIC, &s.started);
    return LUPREP_MM_OK;
}

void source_close(Source &s) {
    if (s.gz) gzclose(static_cast<gzFile>(s.gz));
    if (s.fd >= 0) ::close(s.fd);
    std::free(s.buf);
    if (s.progress_shown) {  // wipe the progress line
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
    }
    s.gz = nullptr;
    s.fd = -1;
    s.buf = nullptr;
    s.progress_shown = false;
}

bool source_refill(Source &s, const ErrorSink &sink, int *status) {
    if (s.at_eof) return false;
    const size_t rest = s.end - s.begin;  // start of a line not yet complete
    std::memmove(s.buf, s.buf + s.begin, rest);
    s.begin = 0;
    s.end = rest;
    if (s.end == s.cap) {  // one line fills the chunk: make room for it
        if (s.cap >= kMaxLine) {
            *status = fail(sink, LUPREP_MM_ERR_ENTRY, s.line + 1, "line is longer than %zu MiB",
                           kMaxLine >> 20);
            return false;
        }
        char *bigger = static_cast<char *>(std::realloc(s.buf, s.cap * 2 + kPad));
        if (bigger == nullptr) {
            *status = fail(sink, LUPREP_MM_ERR_OUT_OF_MEMORY, s.line + 1,
                           "out of memory for a line of %zu bytes", s.cap);
            return false;
        }
        s.buf = bigger;
        s.cap *= 2;
    }
    const int64_t got = read_some(s, s.buf + s.end, s.cap - s.end, sink, status);
    if (got <= 0) {
        s.at_eof = got == 0;
        return false;
    }
    s.end += (size_t)got;
    std::memset(s.buf + s.end, 0, kPad);
    s.bytes += got;
    if (s.progress) draw_progress(s);
    return true;
}

}  // namespace luprep::io
