// Byte and line source of the Matrix Market reader: read(2) on a file, a pipe or standard
// input; zlib's inflate on the fly when the first two bytes are gzip's magic bytes.
#include "io/mm_source.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace luprep::io {
namespace {

// Supplies the reader's text from a file descriptor, inflating gzip input on the way. Opening an
// Input reads ahead into raw_ to choose the path; plain reads drain that buffer and then go
// straight to the descriptor, while gzip reads keep refilling it and inflate from it. The source
// functions lay a growable line buffer on top, moving an unfinished line to the front before more
// text is added. Opening must come before reading, and failures go to the sink while the return
// value only signals them.
constexpr size_t kRaw = (size_t)1 << 20;     // compressed bytes read at a time
constexpr size_t kChunk = (size_t)64 << 10;  // header buffer (grows for long lines)

// zlib's allocations, with the size of the last request kept for the out-of-memory message.
struct ZlibStream {
    // Zeroed because inflateInit2 looks at the input fields, which must say that no input is
    // present yet.
    z_stream z{};
    size_t last_request = 0;
};

void *z_alloc(void *opaque, unsigned items, unsigned size) {
    ZlibStream *s = static_cast<ZlibStream *>(opaque);
    // Stored before the allocation is tried, so the size is known when malloc returns null.
    s->last_request = (size_t)items * size;
    return std::malloc(s->last_request);
}

void z_free(void *, void *address) {
    std::free(address);
}

}  // namespace

int Input::open(const char *path, const ErrorSink &sink) {
    close();
    if (std::strcmp(path, "-") == 0) {
        fd_ = STDIN_FILENO;
        own_fd_ = false;
    } else {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return fail(sink, LUPREP_MM_ERR_OPEN, 0, "cannot open: %s", std::strerror(errno));
        own_fd_ = true;
    }
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode))  // opens, but no byte can be read
        return fail(sink, LUPREP_MM_ERR_OPEN, 0, "is a directory, not a Matrix Market file");
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        file_size_ = (int64_t)st.st_size;
#ifdef POSIX_FADV_SEQUENTIAL
        posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }
    raw_ = static_cast<char *>(std::malloc(kRaw));
    if (raw_ == nullptr)
        return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                    "out of memory for the input buffer (%zu bytes)", kRaw);
    // The first two bytes decide: gzip, or plain text (a pipe may hand them out one at a time).
    if (!fill_raw(2, 1, sink)) return sink.failure->status;
    if (raw_end_ >= 2 && (unsigned char)raw_[0] == 0x1f && (unsigned char)raw_[1] == 0x8b) {
        ZlibStream *s = new (std::nothrow) ZlibStream;
        if (s == nullptr)
            return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                        "out of memory for the zlib stream (%zu bytes)", sizeof(ZlibStream));
        s->z.zalloc = z_alloc;
        s->z.zfree = z_free;
        s->z.opaque = s;
        if (inflateInit2(&s->z, 15 + 16) != Z_OK) {  // 15: the largest window; 16: gzip
            const size_t bytes = s->last_request;
            delete s;
            return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                        "out of memory for zlib's inflate state (%zu bytes)", bytes);
        }
        z_ = s;
    }
    return LUPREP_OK;
}

// Every field returns to its initial value, so a second call does nothing. Standard input stays
// open because own_fd_ is false for it.
void Input::close() {
    if (z_) {
        ZlibStream *s = static_cast<ZlibStream *>(z_);
        inflateEnd(&s->z);
        delete s;
        z_ = nullptr;
    }
    if (own_fd_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    own_fd_ = false;
    std::free(raw_);
    raw_ = nullptr;
    raw_begin_ = raw_end_ = 0;
    raw_eof_ = stream_end_ = false;
    consumed_ = 0;
    file_size_ = -1;
}

int64_t Input::read_raw(char *to, size_t room, int64_t line, const ErrorSink &sink) {
    for (;;) {
        const ssize_t got = ::read(fd_, to, room);
        if (got >= 0) {
            // Counts the look-ahead too, so progress can run ahead of the text handed out.
            consumed_ += got;
            return got;
        }
        // A signal interrupted the call before any byte arrived; the read is simply repeated.
        if (errno == EINTR) continue;
        fail(sink, LUPREP_MM_ERR_READ, line, "read error: %s", std::strerror(errno));
        return -1;
    }
}

int64_t Input::read(char *to, size_t room, int64_t line, const ErrorSink &sink) {
    if (z_) return inflate_some(to, room, line, sink);
    // May return less than room even when more input follows: with 10 bytes left here and room for
    // 100, the call gives 10 and the next one goes to the descriptor. Only 0 means the end.
    if (raw_begin_ < raw_end_) {  // the bytes looked at first
        const size_t n = raw_end_ - raw_begin_ < room ? raw_end_ - raw_begin_ : room;
        std::memcpy(to, raw_ + raw_begin_, n);
        raw_begin_ += n;
        return (int64_t)n;
    }
    if (raw_eof_) return 0;
    return read_raw(to, room, line, sink);
}

// True does not promise `want` bytes, since the input may have ended, so callers check the count
// themselves. `want` must not exceed kRaw: a full buffer would make a zero-length read look like
// the end.
bool Input::fill_raw(size_t want, int64_t line, const ErrorSink &sink) {
    if (raw_end_ - raw_begin_ >= want || raw_eof_) return true;
    const size_t rest = raw_end_ - raw_begin_;  // kept in front of the new bytes
    std::memmove(raw_, raw_ + raw_begin_, rest);
    raw_begin_ = 0;
    raw_end_ = rest;
    while (raw_end_ < want && !raw_eof_) {
        const int64_t got = read_raw(raw_ + raw_end_, kRaw - raw_end_, line, sink);
        if (got < 0) return false;
        raw_eof_ = got == 0;
        raw_end_ += (size_t)got;
    }
    return true;
}

int64_t Input::inflate_some(char *to, size_t room, int64_t line, const ErrorSink &sink) {
    ZlibStream *s = static_cast<ZlibStream *>(z_);
    z_stream &z = s->z;
    z.next_out = reinterpret_cast<Bytef *>(to);
    z.avail_out = (uInt)(room < ((size_t)1 << 30) ? room : (size_t)1 << 30);
    const uInt asked = z.avail_out;
    while (z.avail_out == asked && !stream_end_) {
        if (!fill_raw(1, line, sink)) return -1;
        if (raw_begin_ == raw_end_) {
            fail(sink, LUPREP_MM_ERR_READ, line, "compressed data ends early (truncated .gz file)");
            return -1;
        }
        z.next_in = reinterpret_cast<Bytef *>(raw_ + raw_begin_);
        z.avail_in = (uInt)(raw_end_ - raw_begin_);
        const int code = ::inflate(&z, Z_NO_FLUSH);
        raw_begin_ = raw_end_ - z.avail_in;
        if (code == Z_STREAM_END) {
            // Another member may follow (as `cat a.gz b.gz` makes); behind the last member only
            // zero bytes may follow (the padding some tools and tapes add, which gzip -d skips).
            if (!fill_raw(2, line, sink)) return -1;
            if (raw_end_ - raw_begin_ >= 2 && (unsigned char)raw_[raw_begin_] == 0x1f &&
                (unsigned char)raw_[raw_begin_ + 1] == 0x8b) {
                inflateReset(&z);
            } else {
                if (!only_padding_follows(line, sink)) return -1;
                stream_end_ = true;
            }
        } else if (code == Z_DATA_ERROR || code == Z_NEED_DICT) {
            fail(sink, LUPREP_MM_ERR_READ, line, "compressed data is corrupt");
            return -1;
        } else if (code == Z_MEM_ERROR) {
            fail(sink, LUPREP_ERR_OUT_OF_MEMORY, line,
                 "out of memory for zlib's inflate window (%zu bytes)", s->last_request);
            return -1;
        } else if (code != Z_OK && code != Z_BUF_ERROR) {
            fail(sink, LUPREP_MM_ERR_READ, line, "zlib error: %s", z.msg ? z.msg : "unknown");
            return -1;
        }
    }
    return (int64_t)(asked - z.avail_out);
}

// Reads the rest of the input behind the last gzip member: true when it is zero bytes only.
// Anything else (garbage, or a damaged member that lost its magic bytes) is refused rather than
// skipped, as it may hold entries that would otherwise be lost without a word.
bool Input::only_padding_follows(int64_t line, const ErrorSink &sink) {
    for (;;) {
        for (size_t k = raw_begin_; k < raw_end_; ++k)
            if (raw_[k] != 0) {
                fail(sink, LUPREP_MM_ERR_READ, line,
                     "the compressed data is followed by bytes that are not gzip data");
                return false;
            }
        raw_begin_ = raw_end_;
        if (raw_eof_) return true;
        if (!fill_raw(1, line, sink)) return false;
    }
}

// buf may already be null when the entry reader has released it. The Input closes itself
// afterwards through its own destructor.
Source::~Source() {
    std::free(buf);
}

int source_open(Source &s, const char *path, const ErrorSink &sink) {
    const int status = s.input.open(path, sink);
    if (status != LUPREP_OK) return status;
    s.cap = kChunk;
    s.buf = static_cast<char *>(std::malloc(s.cap + kPad));
    if (s.buf == nullptr)
        return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                    "out of memory for the read buffer (%zu bytes)", s.cap + kPad);
    std::memset(s.buf, 0, kPad);
    return LUPREP_OK;
}

bool source_refill(Source &s, const ErrorSink &sink, int *status) {
    if (s.at_eof) return false;
    const size_t rest = s.end - s.begin;  // start of a line not yet complete
    std::memmove(s.buf, s.buf + s.begin, rest);
    s.begin = 0;
    s.end = rest;
    if (s.end == s.cap) {  // one line fills the buffer: make room for it
        if (s.cap >= kMaxLine) {
            *status = fail(sink, LUPREP_MM_ERR_ENTRY, s.line + 1, "line is longer than %zu MiB",
                           kMaxLine >> 20);
            return false;
        }
        char *bigger = static_cast<char *>(std::realloc(s.buf, s.cap * 2 + kPad));
        if (bigger == nullptr) {
            *status = fail(sink, LUPREP_ERR_OUT_OF_MEMORY, s.line + 1,
                           "out of memory for a line buffer of %zu bytes", s.cap * 2 + kPad);
            return false;
        }
        s.buf = bigger;
        s.cap *= 2;
    }
    const int64_t got = s.input.read(s.buf + s.end, s.cap - s.end, s.line + 1, sink);
    if (got <= 0) {
        s.at_eof = got == 0;
        if (got < 0) *status = sink.failure->status;
        return false;
    }
    s.end += (size_t)got;
    std::memset(s.buf + s.end, 0, kPad);
    s.bytes += got;
    return true;
}

}  // namespace luprep::io
