// Entries of one chunk of a Matrix Market file (internal): the chunk's entry lines as triplets
// in file order, parsed on any thread, and what the assembly needs to put the chunks back in
// file order (their lines, their entry lines, where comment lines fall, the first failure).
#ifndef LUPREP_IO_MM_TRIPLETS_H
#define LUPREP_IO_MM_TRIPLETS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/mm_decimal.h"
#include "io/mm_error.h"
#include "io/mm_header.h"

namespace luprep::io {

// The arrays of a chunk are mapped pages of their own (not the C library's heap), so that the
// memory of a chunk released during the assembly goes back to the system at once.
void *allocate_array(size_t bytes);
// Releases an array of `bytes` allocated so, of which the first `kept` bytes (rounded up to
// whole pages) are still mapped when trim_array gave the rest back.
void release_array(void *array, size_t bytes, size_t kept);
// Gives the pages of array[kept ..] (an array of `bytes`) back to the system; nothing for an
// array from the heap. The array's first `kept` bytes stay as they are.
void trim_array(void *array, size_t bytes, size_t kept);

// The triplets of one chunk: entry k (0 <= k < count) is (row[k], col[k]) with value re[k]
// (and imaginary part im[k] for complex files; no values for pattern files), 0-based, in the
// order of the chunk's lines. Index is uint32_t when the order fits in it (half the memory of
// int64_t), int64_t otherwise. A mirrored file's mirrors are not stored: the assembly makes
// them where it places their originals.
template <typename Index>
struct Chunk {
    int64_t first_line = 0;  // line number of the chunk's first line in the file (set by caller)
    int64_t lines = 0;       // lines of the chunk's text
    int64_t count = 0;       // entry lines read, one triplet each
    Index *row = nullptr;
    Index *col = nullptr;
    double *re = nullptr;
    double *im = nullptr;
    int64_t expanded = 0;  // count plus the mirrors of off-diagonal triplets (mirrored files)
    int64_t min_row = INT64_MAX, max_row = -1;  // rows that receive entries, mirrors included
    bool rows_sorted = true;                    // row[k] never decreases (general files)
    // Comment and blank lines between entry lines, as runs of such lines: the line of triplet k
    // is first_line + k + (the lines of the runs that come before entry line k). Each run but
    // the last is two LEB128 numbers in `runs`: the entry lines read since the run before it,
    // and its length; so a run costs two bytes or so however long it is, and the memory stays
    // a small part of the triplets' whatever lies between the entries. The last run is open
    // (it may still grow): open_run_entries entry lines before it, open_run_lines long.
    unsigned char *runs = nullptr;
    size_t runs_size = 0, runs_capacity = 0;
    int64_t runs_entries = 0;  // entry lines before the last closed run
    int64_t open_run_entries = -1, open_run_lines = 0;
    // The first line of the chunk that cannot be read (failure.status != LUPREP_OK), with
    // failure.line counted from 1 at the chunk's first line; the triplets before it are kept.
    Failure failure;

    Chunk() = default;
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;
    ~Chunk() { release(); }
    int64_t slots = 0;  // length of row, col, re and im as allocated
    int64_t kept = 0;   // their slots still mapped (the pages behind the count are given back)
    // Gives the pages behind the last triplet back: a chunk of mostly comment or blank lines
    // keeps no memory for the triplets it might have held.
    void trim_triplets() {
        kept = count;
        trim_array(row, slots * sizeof(Index), kept * sizeof(Index));
        trim_array(col, slots * sizeof(Index), kept * sizeof(Index));
        trim_array(re, slots * sizeof(double), kept * sizeof(double));
        trim_array(im, slots * sizeof(double), kept * sizeof(double));
    }
    // Frees the triplets (what line_of needs stays).
    void release_triplets() {
        release_array(row, slots * sizeof(Index), kept * sizeof(Index));
        release_array(col, slots * sizeof(Index), kept * sizeof(Index));
        release_array(re, slots * sizeof(double), kept * sizeof(double));
        release_array(im, slots * sizeof(double), kept * sizeof(double));
        row = col = nullptr;
        re = im = nullptr;
    }
    void release() {
        release_triplets();
        std::free(runs);
        runs = nullptr;
    }
    bool failed() const { return failure.status != LUPREP_OK; }

    // File line of triplet k (0 <= k <= count; k == count: the entry line after the last): a
    // walk over the runs, for the message of a failure. Passes over the triplets in order take
    // their lines from a LineCursor instead.
    int64_t line_of(int64_t k) const;
};

// The file lines of the triplets of a chunk in increasing order: line_of(k) for non-decreasing
// k, in constant time on average (one step over the runs at a time).
template <typename Index>
class LineCursor {
   public:
    explicit LineCursor(const Chunk<Index> &c) : c_(c) { next_run(); }
    int64_t line_of(int64_t k) {
        while (run_entries_ <= k) {  // the run comes before entry line k
            skipped_ += run_lines_;
            next_run();
        }
        return c_.first_line + k + skipped_;
    }

   private:
    // The LEB128 number at c_.runs[at_ ..]; moves at_ behind it.
    int64_t number() {
        int64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const unsigned char byte = c_.runs[at_++];
            value |= (int64_t)(byte & 0x7F) << shift;
            if (byte < 0x80) return value;
        }
    }
    void next_run() {
        if (at_ < c_.runs_size) {
            entries_ += number();
            run_entries_ = entries_;
            run_lines_ = number();
        } else if (!open_run_taken_ && c_.open_run_entries >= 0) {
            open_run_taken_ = true;
            run_entries_ = c_.open_run_entries;
            run_lines_ = c_.open_run_lines;
        } else {
            run_entries_ = INT64_MAX;  // no run is left
        }
    }

    const Chunk<Index> &c_;
    size_t at_ = 0;
    int64_t entries_ = 0;                   // entry lines before the run read last
    int64_t run_entries_ = 0, run_lines_ = 0;  // the next run: entry lines before it, its length
    int64_t skipped_ = 0;                   // lines of the runs passed
    bool open_run_taken_ = false;
};

template <typename Index>
int64_t Chunk<Index>::line_of(int64_t k) const {
    return LineCursor<Index>(*this).line_of(k);
}

// Parses text[0 .. size-1] into c: complete lines, each ending in '\n', followed by kPad zero
// bytes. Entry lines only (the header is read before); comment and blank lines are skipped.
// Stops at the first line that cannot be read (c.failure). Fills every field but first_line.
template <typename Index>
void parse_chunk(const char *text, size_t size, const Header &h, Shortcuts shortcuts,
                 Chunk<Index> &c);

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_TRIPLETS_H
