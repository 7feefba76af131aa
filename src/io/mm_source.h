// Byte and line source of the Matrix Market reader (internal): the bytes of a file, a pipe or
// standard input ("-"), inflated by zlib when they start with the gzip magic bytes; the header's
// lines handed out one at a time.
#ifndef LUPREP_IO_MM_SOURCE_H
#define LUPREP_IO_MM_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "io/mm_error.h"
#include "io/mm_tokens.h"

namespace luprep::io {

// The text of the input as a stream of bytes. A gzip stream (recognised by its first two bytes,
// whatever the name) is inflated as it is read; members that follow one another are read as
// one text, as gzip -d reads them.
class Input {
   public:
    Input() = default;
    ~Input() { close(); }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Opens path ("-": standard input, which is not closed afterwards) and looks at its first
    // bytes. LUPREP_OK, or LUPREP_MM_ERR_OPEN / READ / OUT_OF_MEMORY in *sink.
    int open(const char *path, const ErrorSink &sink);
    void close();

    // Reads up to `room` bytes of text into `to`: the count, 0 at the end, -1 on a read or
    // decompression error (written to the sink with line `line`).
    int64_t read(char *to, size_t room, int64_t line, const ErrorSink &sink);

    bool compressed() const { return z_ != nullptr; }
    // Bytes of the input consumed so far (compressed bytes for gzip), for progress.
    int64_t consumed() const { return consumed_; }
    // Size of the file on disk, -1 when unknown (a pipe, a terminal).
    int64_t file_size() const { return file_size_; }

   private:
    int64_t read_raw(char *to, size_t room, int64_t line, const ErrorSink &sink);
    // Makes at least `want` compressed bytes available unless the input ends first. False on a
    // read error.
    bool fill_raw(size_t want, int64_t line, const ErrorSink &sink);
    int64_t inflate_some(char *to, size_t room, int64_t line, const ErrorSink &sink);
    bool only_padding_follows(int64_t line, const ErrorSink &sink);

    int fd_ = -1;
    bool own_fd_ = false;
    void *z_ = nullptr;    // z_stream when the input is gzip
    char *raw_ = nullptr;  // compressed bytes, or the first bytes of a plain input
    size_t raw_begin_ = 0, raw_end_ = 0;
    bool raw_eof_ = false;
    bool stream_end_ = false;  // the last gzip member ended
    int64_t consumed_ = 0;
    int64_t file_size_ = -1;
};

// The header's lines: a buffer of text read from an Input, split into lines. What is left in
// the buffer after the header starts the entry lines.
struct Source {
    Input input;
    char *buf = nullptr;  // the unread text is buf[begin .. end-1], then kPad zeros
    size_t cap = 0;
    size_t begin = 0;
    size_t end = 0;
    bool at_eof = false;  // the input has no more bytes
    int64_t line = 0;     // number of the last line handed out (1-based)
    int64_t bytes = 0;    // text bytes read so far

    ~Source();
};

constexpr size_t kMaxLine = (size_t)64 << 20;  // longest line a buffer may grow to hold

// Opens path and allocates the buffer. LUPREP_OK or a code in the sink.
int source_open(Source &s, const char *path, const ErrorSink &sink);
// Reads more text behind the unread rest; false at the end of the input. A read or
// decompression error, or a line longer than kMaxLine, is written to the sink and *status set.
bool source_refill(Source &s, const ErrorSink &sink, int *status);

// Hands out the next line as [*begin, *end) without its '\n' (the last line may lack one) and
// counts it in s.line. Returns false at the end of the text or on an error (*status set).
inline bool next_line(Source &s, const ErrorSink &sink, int *status, const char **begin,
                      const char **end) {
    for (;;) {
        char *p = s.buf + s.begin;
        char *nl = static_cast<char *>(std::memchr(p, '\n', s.end - s.begin));
        if (nl != nullptr) {
            *begin = p;
            *end = nl;
            s.begin = (size_t)(nl - s.buf) + 1;
            ++s.line;
            return true;
        }
        if (!source_refill(s, sink, status)) {
            if (*status != LUPREP_OK || s.begin == s.end) return false;
            *begin = s.buf + s.begin;  // a last line without '\n'
            *end = s.buf + s.end;
            s.begin = s.end;
            ++s.line;
            return true;
        }
    }
}

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_SOURCE_H
