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
void release_array(void *array, size_t bytes);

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
    // Comment and blank lines between entry lines: for each, the number of entry lines before
    // it (non-decreasing), so that the line of triplet k is first_line + k + (skips <= k).
    int64_t *skipped = nullptr;
    int64_t skipped_count = 0, skipped_capacity = 0;
    // The first line of the chunk that cannot be read (failure.status != LUPREP_OK), with
    // failure.line counted from 1 at the chunk's first line; the triplets before it are kept.
    Failure failure;

    Chunk() = default;
    Chunk(const Chunk &) = delete;
    Chunk &operator=(const Chunk &) = delete;
    ~Chunk() { release(); }
    int64_t slots = 0;  // length of row, col, re and im
    // Frees the triplets (what line_of needs stays).
    void release_triplets() {
        release_array(row, slots * sizeof(Index));
        release_array(col, slots * sizeof(Index));
        release_array(re, slots * sizeof(double));
        release_array(im, slots * sizeof(double));
        row = col = nullptr;
        re = im = nullptr;
    }
    void release() {
        release_triplets();
        std::free(skipped);
        skipped = nullptr;
    }
    bool failed() const { return failure.status != LUPREP_OK; }

    // File line of triplet k (0 <= k <= count; k == count: the entry line after the last).
    int64_t line_of(int64_t k) const {
        int64_t lo = 0, hi = skipped_count;  // skipped lines before the entry line of k
        while (lo < hi) {
            const int64_t mid = (lo + hi) / 2;
            if (skipped[mid] <= k)
                lo = mid + 1;
            else
                hi = mid;
        }
        return first_line + k + lo;
    }
};

// Parses text[0 .. size-1] into c: complete lines, each ending in '\n', followed by kPad zero
// bytes. Entry lines only (the header is read before); comment and blank lines are skipped.
// Stops at the first line that cannot be read (c.failure). Fills every field but first_line.
template <typename Index>
void parse_chunk(const char *text, size_t size, const Header &h, Shortcuts shortcuts,
                 Chunk<Index> &c);

}  // namespace luprep::io

#endif  // LUPREP_IO_MM_TRIPLETS_H
