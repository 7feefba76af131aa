// The reader's pipeline: the header on the calling thread, then the entry lines in chunks of
// whole lines, which the calling thread reads (or inflates) while worker threads parse them,
// then the assembly of the chunks in file order.
//
// Why the result does not depend on the number of threads: each chunk is parsed on its own
// into its own triplets, with line numbers counted from its own first line; after the last
// chunk the chunks are walked in file order, which fixes every line number and picks the
// failure the file would give read from the top (the first bad line, or the line after the
// declared entries); the assembly then places the triplets in file order (mm_assemble.cpp).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "base/parallel.h"
#include "base/platform.h"
#include "base/run_control.h"
#include "io/mm_assemble.h"
#include "io/mm_header.h"
#include "io/mm_read.h"
#include "io/mm_source.h"
#include "io/mm_triplets.h"

namespace luprep::io {
namespace {

// Text of one chunk: whole lines, each ending in '\n', then kPad zero bytes.
struct Text {
    char *data = nullptr;
    size_t cap = 0;  // bytes of text it can hold (data holds cap + 1 + kPad)
    size_t size = 0;
    ~Text() { std::free(data); }
    bool reserve(size_t bytes) {
        if (bytes <= cap && data != nullptr) return true;
        char *bigger = static_cast<char *>(std::realloc(data, bytes + 1 + kPad));
        if (bigger == nullptr) return false;
        data = bigger;
        cap = bytes;
        return true;
    }
};

// Chunk sizes: large enough that the per-chunk work is small beside the parsing, small enough
// that every thread gets several chunks.
size_t chunk_bytes(int64_t file_size, int threads) {
    constexpr size_t kMin = (size_t)64 << 10, kMax = (size_t)1 << 20;
    if (file_size < 0) return kMax;
    const size_t share = (size_t)file_size / (8 * (size_t)threads);
    return std::min(kMax, std::max(kMin, share));
}

template <typename Index>
class Pipeline {
   public:
    Pipeline(Source &s, const Header &h, int threads, detail::RunControl &run)
        : s_(s), h_(h), threads_(threads), run_(run), shortcuts_(decimal_shortcuts()) {}
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;
    ~Pipeline() { delete[] buffers_; }  // also when a container's allocation threw

    // Reads and parses every chunk (input_failure_ says when reading failed).
    void run() {
        buffers_ = new (std::nothrow) Text[(size_t)(2 * threads_)];
        if (buffers_ == nullptr) {
            fail(ErrorSink{&input_failure_}, LUPREP_ERR_OUT_OF_MEMORY, 0,
                 "out of memory for %d text buffers (%zu bytes)", 2 * threads_,
                 2 * (size_t)threads_ * sizeof(Text));
            return;
        }
        free_.reserve((size_t)(2 * threads_));  // so that handing a buffer back cannot throw
        for (int k = 0; k < 2 * threads_; ++k) free_.push_back(&buffers_[k]);
        block_ = chunk_bytes(s_.input.file_size(), threads_);
        detail::run_parallel(threads_, [this](int t) {
            if (t == 0)
                produce();
            else
                consume();
        });
        delete[] buffers_;
        buffers_ = nullptr;
    }

    std::deque<Chunk<Index>> chunks;  // in file order
    Failure input_failure_;           // a read error after the last chunk (line fixed later)
    bool cancelled = false;
    int64_t bytes = 0;  // text bytes after the header

   private:
    struct Job {
        Text *text;
        Chunk<Index> *chunk;
        int64_t index;
    };

    // Parses one job's text, then hands the buffer back.
    void parse(const Job &job) {
        if (!stop_.load(std::memory_order_relaxed) &&
            job.index < first_failed_.load(std::memory_order_relaxed)) {
            parse_chunk(job.text->data, job.text->size, h_, shortcuts_, *job.chunk);
            if (job.chunk->failed()) {
                int64_t seen = first_failed_.load();
                while (job.index < seen && !first_failed_.compare_exchange_weak(seen, job.index)) {
                }
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(job.text);
        has_free_.notify_one();
    }

    // Worker threads: parse jobs until the producer is done and the queue is empty.
    void consume() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                has_work_.wait(lock, [this] { return !queue_.empty() || closed_; });
                if (queue_.empty()) return;
                job = queue_.front();
                queue_.pop_front();
            }
            parse(job);
        }
    }

    // A free buffer; when none is free and jobs wait, the calling thread parses one itself
    // (so that the pipeline also completes when no worker thread could be started).
    Text *free_buffer() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!free_.empty()) {
                    Text *t = free_.back();
                    free_.pop_back();
                    return t;
                }
                if (queue_.empty()) {
                    has_free_.wait(lock, [this] { return !free_.empty() || !queue_.empty(); });
                    continue;
                }
                job = queue_.front();
                queue_.pop_front();
            }
            parse(job);
        }
    }

    // Reads into text (after what it holds) until it holds block_ bytes or the input ends; then
    // keeps the whole lines and moves the rest to carry_. False on a failure (input_failure_).
    bool fill(Text &text) {
        const ErrorSink sink{&input_failure_};
        for (;;) {
            while (text.size < text.cap && !at_eof_) {
                const int64_t got =
                    s_.input.read(text.data + text.size, text.cap - text.size, 0, sink);
                if (got < 0) return false;
                if (got == 0) at_eof_ = true;
                text.size += (size_t)got;
                bytes += got;
            }
            const char *last = luprep::detail::find_last_byte(text.data, '\n', text.size);
            if (last != nullptr || at_eof_) {
                const size_t whole = last ? (size_t)(last - text.data) + 1 : 0;
                if (at_eof_ && whole < text.size) {  // a last line without '\n': given one
                    text.data[text.size++] = '\n';
                    return true;
                }
                if (!carry_.reserve(text.size - whole)) {
                    fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                         "out of memory for a line buffer of %zu bytes", text.size - whole);
                    return false;
                }
                carry_.size = text.size - whole;
                std::memcpy(carry_.data, text.data + whole, carry_.size);
                text.size = whole;
                return true;
            }
            // Not one whole line: the buffer grows to hold it.
            if (text.cap >= kMaxLine) {
                fail(sink, LUPREP_MM_ERR_ENTRY, 0, "line is longer than %zu MiB", kMaxLine >> 20);
                return false;
            }
            if (!text.reserve(text.cap * 2)) {
                fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                     "out of memory for a line buffer of %zu bytes", text.cap * 2 + 1 + kPad);
                return false;
            }
        }
    }

    // The calling thread: the chunks read in order and queued; the progress reported.
    void produce() {
        // What the header's buffer holds beyond the header starts the first chunk.
        at_eof_ = s_.at_eof;
        const size_t rest = s_.end - s_.begin;
        bool ok = carry_.reserve(std::max(rest, (size_t)1));
        if (ok) {
            std::memcpy(carry_.data, s_.buf + s_.begin, rest);
            carry_.size = rest;
        } else {
            fail(ErrorSink{&input_failure_}, LUPREP_ERR_OUT_OF_MEMORY, 0,
                 "out of memory for a line buffer of %zu bytes", rest);
        }
        std::free(s_.buf);  // the header's buffer is no longer needed
        s_.buf = nullptr;
        for (int64_t index = 0; ok; ++index) {
            if (at_eof_ && carry_.size == 0) break;
            if (first_failed_.load() < index) break;  // later chunks cannot matter
            Text *text = free_buffer();
            ok = text->reserve(std::max(block_, carry_.size));
            if (!ok) {
                fail(ErrorSink{&input_failure_}, LUPREP_ERR_OUT_OF_MEMORY, 0,
                     "out of memory for a text buffer of %zu bytes", block_ + 1 + kPad);
                break;
            }
            std::memcpy(text->data, carry_.data, carry_.size);
            text->size = carry_.size;
            carry_.size = 0;
            ok = fill(*text);
            if (!ok) {  // the whole lines before the failure are still parsed, in case one is bad
                const char *last = luprep::detail::find_last_byte(text->data, '\n', text->size);
                text->size = last ? (size_t)(last - text->data) + 1 : 0;
            }
            std::memset(text->data + text->size, 0, kPad);
            try {
                std::lock_guard<std::mutex> lock(mutex_);
                if (text->size > 0) {
                    chunks.emplace_back();
                    queue_.push_back({text, &chunks.back(), (int64_t)chunks.size() - 1});
                    has_work_.notify_one();
                } else {
                    free_.push_back(text);  // room reserved: cannot throw
                }
            } catch (const std::bad_alloc &) {
                fail(ErrorSink{&input_failure_}, LUPREP_ERR_OUT_OF_MEMORY, 0,
                     "out of memory for the list of %zu chunks (%zu bytes)", chunks.size() + 1,
                     (chunks.size() + 1) * sizeof(Chunk<Index>));
                std::lock_guard<std::mutex> lock(mutex_);
                free_.push_back(text);
                break;
            }
            if (run_.checkpoint(LUPREP_PHASE_READ, s_.input.consumed(), s_.input.file_size())) {
                cancelled = true;
                stop_ = true;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            has_work_.notify_all();
        }
        // Help with what is left.
        for (;;) {
            Job job;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty()) break;
                job = queue_.front();
                queue_.pop_front();
            }
            parse(job);
        }
    }

    Source &s_;
    const Header &h_;
    const int threads_;
    detail::RunControl &run_;
    const Shortcuts shortcuts_;
    size_t block_ = 0;
    Text *buffers_ = nullptr;
    Text carry_;
    bool at_eof_ = false;
    std::mutex mutex_;
    std::condition_variable has_work_, has_free_;
    std::deque<Job> queue_;
    std::vector<Text *> free_;
    bool closed_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> first_failed_{INT64_MAX};
};

// Walks the chunks in file order: sets their first lines and finds the failure that reading
// from the top would meet first. header_lines: lines before the first chunk. Returns the status
// (*lines = all lines of the text on success).
template <typename Index>
int check_in_file_order(Pipeline<Index> &p, const Header &h, int64_t header_lines,
                        const ErrorSink &sink, int64_t *lines) {
    int64_t line = header_lines, entries = 0;
    const int64_t declared = h.declared;
    auto more_entries = [&](int64_t at) {
        return fail(sink, LUPREP_MM_ERR_COUNT, at,
                    "more entries than the %lld declared in the size line", (long long)declared);
    };
    for (Chunk<Index> &c : p.chunks) {
        c.first_line = line + 1;
        if (entries + c.count > declared || (c.failed() && entries + c.count == declared))
            return more_entries(c.line_of(declared - entries));
        if (c.failed()) {
            *sink.failure = c.failure;
            sink.failure->line = c.first_line + c.failure.line - 1;
            return c.failure.status;
        }
        entries += c.count;
        line += c.lines;
    }
    if (p.input_failure_.status != LUPREP_OK) {
        *sink.failure = p.input_failure_;
        sink.failure->line = line + 1;
        return p.input_failure_.status;
    }
    if (entries < declared)
        return fail(sink, LUPREP_MM_ERR_COUNT, line,
                    "file ends after %lld of the %lld entries declared in the size line",
                    (long long)entries, (long long)declared);
    *lines = line;
    return LUPREP_OK;
}

template <typename Index>
int read_entries(Source &s, const Header &h, detail::RunControl &run, CSRMatrix &A,
                 luprep_mm_info &info, const ErrorSink &sink) {
    const int64_t size = s.input.file_size();
    const int64_t work = size < 0 ? INT64_MAX / 2 : (s.input.compressed() ? 4 : 1) * size / 32;
    const int threads = s.at_eof ? 1 : run.threads_for(work);
    Pipeline<Index> p(s, h, threads, run);
    p.run();
    if (p.cancelled) return LUPREP_ERR_CANCELLED;
    int64_t lines = 0;
    int status = check_in_file_order(p, h, s.line, sink, &lines);
    if (status != LUPREP_OK) return status;
    Assembled found;
    const int64_t bytes = s.bytes + p.bytes;
    status = assemble_csr(p.chunks, h, threads, run, s.input.consumed(), size, A, found, sink);
    if (status != LUPREP_OK) return status;
    info.lines = lines;
    info.bytes_read = bytes;
    info.expanded_entries = found.expanded;
    info.repeats_summed = found.expanded - A.nnz;
    info.explicit_zeros = found.explicit_zeros;
    info.mirror_pairs_summed = found.mirror_pairs;
    info.first_mirror_pair_line = found.first_mirror_pair_line;
    return LUPREP_OK;
}

}  // namespace

int read_matrix(const char *path, const luprep_options *options, CSRMatrix *A, luprep_mm_info *info,
                Failure &f) {
    const ErrorSink sink{&f};
    if (path == nullptr || A == nullptr)
        return fail(sink, LUPREP_ERR_NULL_ARGUMENT, 0, "null path or matrix pointer");
    detail::RunControl run(options);
    Source source;
    int status = source_open(source, path, sink);
    Header header;
    if (status == LUPREP_OK) status = read_header(source, header, sink);
    if (status != LUPREP_OK) return status;
    luprep_mm_info found{};
    CSRMatrix result{};
    try {
        status = header.n <= (int64_t)UINT32_MAX && header.cols <= (int64_t)UINT32_MAX
                     ? read_entries<uint32_t>(source, header, run, result, found, sink)
                     : read_entries<int64_t>(source, header, run, result, found, sink);
    } catch (const std::bad_alloc &) {  // from the pipeline's containers
        status = fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                      "out of memory for the reader's list of chunks");
    } catch (const std::system_error &) {  // a mutex could not be set up
        status = fail(sink, LUPREP_MM_ERR_READ, 0, "cannot start the reader's threads");
    }
    if (status == LUPREP_ERR_CANCELLED)
        fail(sink, status, 0, "reading cancelled by the progress callback");
    if (status != LUPREP_OK) return status;
    found.field = field_name(header.field);
    found.symmetry = symmetry_name(header.symmetry);
    found.declared_entries = header.declared;
    found.complex_magnitudes = header.field == Field::kComplex;
    found.compressed = source.input.compressed();
    *A = result;
    if (info) *info = found;
    return LUPREP_OK;
}

}  // namespace luprep::io
