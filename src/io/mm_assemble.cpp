// Chunks of triplets to compressed rows, keeping the order rules, on several threads with the
// same result as on one.
//
// Every pass splits the rows into contiguous ranges, one per thread, and each thread walks all
// chunks in file order, handling only the triplets (and mirrors) whose row falls in its range:
// so every row receives its entries in file order whatever the number of threads, and no two
// threads write the same row. Chunks whose rows lie outside a range are skipped whole (a file
// written row by row touches each range with few chunks).
//   1. count the entries of each row (rows split evenly);
//   2. place each triplet at its row's cursor, its mirror (mirrored files) right after it at
//      the cursor of its column's row (rows split by entries);
//   3. in each row whose columns do not increase, sum repeated columns into their first
//      occurrence in order, then take complex magnitudes and check that every value is finite;
//   4. close the gaps that summed repeats left between the threads' ranges.
// The mirrors carry their column complemented (~i, negative) from 2 to 3, so that step 3 can
// tell an entry stored both ways in a mirrored file from an ordinary repeat.
//
// Memory: the chunks' triplets (2 x 4 + 8 bytes per line when the order fits in 32 bits) and
// the final arrays (16 bytes per entry), plus the row pointers and a cursor per row: about twice
// the final arrays for a general file.
#include "io/mm_assemble.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/parallel.h"

namespace luprep::io {
namespace {

using detail::part_begin;
using detail::run_parallel;

// The column of a placed entry: mirrors are stored as ~column until step 3 restores them.
inline int64_t column_of(int64_t stored) {
    return stored ^ (stored >> 63);
}

// malloc of count elements, at least one (so that an empty array is not null).
template <typename T>
T *allocate(int64_t count) {
    return static_cast<T *>(std::malloc((size_t)(count > 0 ? count : 1) * sizeof(T)));
}

// The mirror (j, i) of an entry (i, j) has the value times these: the same value (symmetric),
// its negation (skew) or its conjugate (hermitian). Multiplying by -1 negates exactly.
struct MirrorSigns {
    double re, im;
};
MirrorSigns mirror_signs(Symmetry symmetry) {
    switch (symmetry) {
        case Symmetry::kSkew:
            return {-1.0, -1.0};
        case Symmetry::kHermitian:
            return {1.0, -1.0};
        default:
            return {1.0, 1.0};
    }
}

// The arrays of the result under construction; frees whatever it still holds.
struct Building {
    int64_t *row_ptr = nullptr;  // n + 1
    int64_t *cursor = nullptr;   // n: next free position of each row while placing
    int64_t *col = nullptr;      // expanded entries
    double *val = nullptr;
    double *imag = nullptr;  // complex files
    // Scratch of the passes: the first row of each thread's range (threads + 1), the entries
    // before each chunk (chunks + 1), the start of each range's block, each thread's list of its
    // triplets of one chunk.
    int64_t *bounds = nullptr, *offset = nullptr, *range_start = nullptr;
    uint32_t *mine = nullptr;
    ~Building() {
        std::free(row_ptr);
        std::free(cursor);
        std::free(col);
        std::free(val);
        std::free(imag);
        std::free(bounds);
        std::free(offset);
        std::free(range_start);
        std::free(mine);
    }
};

// Cancellation inside the passes: part 0 of every parallel region runs on the calling thread
// and asks the progress callback (RunControl limits how often), and every part looks at the
// answer between chunks, or every few thousand rows, so that even a long pass ends promptly.
// The reports say what the reading said last: the input's bytes consumed (all of them by now)
// and its size, -1 where it is not known (a pipe).
class Stop {
   public:
    Stop(detail::RunControl &run, int64_t consumed, int64_t total)
        : run_(run), consumed_(consumed), total_(total) {}
    bool requested(int part) {
        if (part == 0 && run_.checkpoint(LUPREP_PHASE_READ, consumed_, total_))
            flag_.store(true, std::memory_order_relaxed);
        return flag_.load(std::memory_order_relaxed);
    }
    bool requested() const { return flag_.load(std::memory_order_relaxed); }

   private:
    detail::RunControl &run_;
    const int64_t consumed_, total_;
    std::atomic<bool> flag_{false};
};

// Whether a chunk holds rows of [lo, hi).
template <typename Index>
bool touches(const Chunk<Index> &c, int64_t lo, int64_t hi) {
    return c.count > 0 && c.min_row < hi && c.max_row >= lo;
}

// The positions k of chunk c whose triplet (or, mirrored, whose mirror) lands in rows [lo, hi),
// into mine[0 .. count-1], in order; returns the count. A branch-free pass: each thread skims
// every chunk, and most triplets belong to other threads.
template <typename Index>
int64_t mine_of(const Chunk<Index> &c, bool mirrored, int64_t lo, uint64_t span, uint32_t *mine) {
    int64_t m = 0;
    if (mirrored) {
        for (int64_t k = 0; k < c.count; ++k) {
            mine[m] = (uint32_t)k;
            m += ((uint64_t)((int64_t)c.row[k] - lo) < span) |
                 ((uint64_t)((int64_t)c.col[k] - lo) < span);
        }
    } else {
        for (int64_t k = 0; k < c.count; ++k) {
            mine[m] = (uint32_t)k;
            m += (uint64_t)((int64_t)c.row[k] - lo) < span;
        }
    }
    return m;
}

// ---- 1. entries per row ----
template <typename Index>
void count_rows(const std::deque<Chunk<Index>> &chunks, bool mirrored, int64_t lo, int64_t hi,
                int64_t *row_count, uint32_t *mine, Stop &stop, int part) {
    const uint64_t span = (uint64_t)(hi - lo);
    for (const Chunk<Index> &c : chunks) {
        if (stop.requested(part)) return;
        if (!touches(c, lo, hi)) continue;
        const int64_t m = mine_of(c, mirrored, lo, span, mine);
        for (int64_t q = 0; q < m; ++q) {
            // Only rows of the range are written (another thread owns the others).
            const int64_t k = mine[q], i = (int64_t)c.row[k];
            if ((uint64_t)(i - lo) < span) ++row_count[i + 1];
            if (mirrored) {
                const int64_t j = (int64_t)c.col[k];
                if ((uint64_t)(j - lo) < span && i != j) ++row_count[j + 1];
            }
        }
    }
}

// ---- 2. placing ----
template <typename Index>
void place(const std::deque<Chunk<Index>> &chunks, const Header &h, int64_t lo, int64_t hi,
           Building &b, uint32_t *mine, Stop &stop, int part) {
    const uint64_t span = (uint64_t)(hi - lo);
    const bool mirrored = h.symmetry != Symmetry::kGeneral;
    const bool values = h.field != Field::kPattern, complex = h.field == Field::kComplex;
    const MirrorSigns sign = mirror_signs(h.symmetry);
    constexpr int64_t kAhead = 16;  // triplets between a prefetch and its use
    for (const Chunk<Index> &c : chunks) {
        if (stop.requested(part)) return;
        if (!touches(c, lo, hi)) continue;
        const int64_t m = mine_of(c, mirrored, lo, span, mine);
        for (int64_t q = 0; q < m; ++q) {
            // Rows of a collection's file arrive in no order: the cursor of a row, and the place
            // it points to, are fetched ahead so that the misses overlap.
            if (q + 2 * kAhead < m) {
                const int64_t ahead = (int64_t)c.row[mine[q + kAhead]];
                if ((uint64_t)(ahead - lo) < span) {
                    const int64_t d = b.cursor[ahead];
                    __builtin_prefetch(&b.col[d], 1);
                    __builtin_prefetch(&b.val[d], 1);
                }
                __builtin_prefetch(&b.cursor[(int64_t)c.row[mine[q + 2 * kAhead]]]);
            }
            const int64_t k = mine[q];
            const int64_t i = (int64_t)c.row[k], j = (int64_t)c.col[k];
            const double re = values ? c.re[k] : 1.0;
            if ((uint64_t)(i - lo) < span) {
                const int64_t d = b.cursor[i]++;
                b.col[d] = j;
                b.val[d] = re;
                if (complex) b.imag[d] = c.im[k];
            }
            if (mirrored && i != j && (uint64_t)(j - lo) < span) {
                const int64_t d = b.cursor[j]++;
                b.col[d] = ~i;
                b.val[d] = re * sign.re;
                if (complex) b.imag[d] = c.im[k] * sign.im;
            }
        }
    }
}

// ---- 1 and 2 for a general file written row by row ----
// When the rows never decrease through the file, the triplets are already in CSR order: each
// chunk is copied to its place (offset[c] = entries before it) and released at once, so that
// the memory held stays near that of the final arrays. The row pointers of the rows from the
// one after the previous chunk's last row to the chunk's own last are the chunk's to write.

template <typename Index>
bool rows_in_file_order(const std::deque<Chunk<Index>> &chunks) {
    int64_t last = -1;
    for (const Chunk<Index> &c : chunks) {
        if (c.count == 0) continue;
        if (!c.rows_sorted || c.min_row < last) return false;
        last = c.max_row;
    }
    return true;
}

template <typename Index>
void copy_chunk(Chunk<Index> &c, int64_t offset, int64_t previous_row, const Header &h,
                Building &b) {
    int64_t last = previous_row;
    for (int64_t k = 0; k < c.count; ++k) {
        const int64_t i = (int64_t)c.row[k];
        for (; last < i; ++last) b.row_ptr[last + 1] = offset + k;
        b.col[offset + k] = (int64_t)c.col[k];
    }
    if (h.field == Field::kPattern)
        std::fill(b.val + offset, b.val + offset + c.count, 1.0);
    else
        std::memcpy(b.val + offset, c.re, (size_t)c.count * sizeof(double));
    if (h.field == Field::kComplex)
        std::memcpy(b.imag + offset, c.im, (size_t)c.count * sizeof(double));
    c.release_triplets();
}

// ---- 3. repeats, magnitudes, finiteness ----

// A value that is not finite: at (row, col), made so by the occurrence-th entry there (counted
// from 1 in the row's order).
// `position` is that entry's place in the placed arrays before step 3.
struct Overflow {
    int64_t row = -1, col = -1, occurrence = 0, position = -1;
    bool magnitude = false;  // the magnitude overflowed, not the sum
};

// What one thread's rows gave in step 3.
struct Folded {
    int64_t kept = 0;  // entries kept, at the start of the range's block
    int64_t zeros = 0;
    int64_t pairs = 0;
    std::pair<int64_t, int64_t> *pair_list = nullptr;  // (row, col) with row > col
    int64_t pair_capacity = 0;
    Overflow overflow;  // first in row order; row -1 when none
    bool out_of_memory = false;
    int64_t failed_bytes = 0;
    std::pair<int64_t, int64_t> *order = nullptr;  // scratch: (column, position) of a row
    int64_t order_capacity = 0;
    ~Folded() {
        std::free(pair_list);
        std::free(order);
    }
};

template <typename T>
bool reserve(T *&array, int64_t &capacity, int64_t need, Folded &f) {
    if (need <= capacity) return true;
    const int64_t bigger = std::max(need, 2 * capacity);
    void *p = std::realloc(static_cast<void *>(array), (size_t)bigger * sizeof(T));
    if (p == nullptr) {
        f.out_of_memory = true;
        f.failed_bytes = bigger * (int64_t)sizeof(T);
        return false;
    }
    array = static_cast<T *>(p);
    capacity = bigger;
    return true;
}

void note_overflow(Folded &f, int64_t row, int64_t col, int64_t occurrence, int64_t position,
                   bool magnitude) {
    if (f.overflow.row >= 0) return;
    f.overflow = {row, col, occurrence, position, magnitude};
}

// Entry q of a complex file becomes its magnitude; `position` is where its last part stood.
inline void take_magnitude(Building &b, int64_t i, int64_t q, int64_t position, Folded &f) {
    b.val[q] = std::hypot(b.val[q], b.imag[q]);
    if (!std::isfinite(b.val[q])) note_overflow(f, i, column_of(b.col[q]), -1, position, true);
}

// Sums the repeated columns of row i (positions [start, stop), which do not increase) into
// their first occurrences, in order, and writes the row's kept entries from position `kept` on,
// columns restored. Returns the number kept. The entries are ordered by (column, position) once:
// each group of one column is then summed in the order of the row.
int64_t fold_row(Building &b, int64_t i, int64_t start, int64_t stop, int64_t kept, Folded &f) {
    const int64_t m = stop - start;
    if (!reserve(f.order, f.order_capacity, m, f)) return 0;
    std::pair<int64_t, int64_t> *order = f.order;
    for (int64_t p = 0; p < m; ++p) order[p] = {column_of(b.col[start + p]), p};
    std::sort(order, order + m);
    for (int64_t g = 0; g < m;) {
        const int64_t c = order[g].first, first = start + order[g].second;
        bool original = b.col[first] >= 0, mirror = !original;
        int64_t e = g + 1;
        for (; e < m && order[e].first == c; ++e) {
            const int64_t p = start + order[e].second;
            b.val[first] += b.val[p];
            if (b.imag) b.imag[first] += b.imag[p];
            if (!std::isfinite(b.val[first]) || (b.imag && !std::isfinite(b.imag[first])))
                note_overflow(f, i, c, e - g + 1, p, false);
            (b.col[p] >= 0 ? original : mirror) = true;
            b.col[p] = INT64_MIN;  // summed: not kept (no kept column is INT64_MIN)
        }
        if (b.imag) take_magnitude(b, i, first, start + order[e - 1].second, f);
        if (original && mirror && i > c) {
            if (reserve(f.pair_list, f.pair_capacity, f.pairs + 1, f))
                f.pair_list[f.pairs] = {i, c};
            ++f.pairs;
        }
        g = e;
    }
    for (int64_t p = start; p < stop; ++p) {
        if (b.col[p] == INT64_MIN) continue;
        b.col[kept] = column_of(b.col[p]);
        b.val[kept] = b.val[p];
        f.zeros += b.val[p] == 0.0;
        ++kept;
    }
    return kept;
}

// Step 3 over rows [lo, hi), whose entries end at stop_of_range: the rows compacted to the start
// of the range's block, complex values replaced by their magnitudes (b.imag is then spent).
void fold_range(Building &b, int64_t lo, int64_t hi, int64_t stop_of_range, bool complex,
                bool mirrored, Folded &f, Stop &stop, int part) {
    // An empty range (more threads than rows with entries) keeps nothing; its row_ptr[lo] is
    // the first row of the next range, which another thread is rewriting.
    if (lo >= hi) {
        f.kept = 0;
        return;
    }
    const int64_t range_start = b.row_ptr[lo];
    int64_t kept = range_start;
    for (int64_t i = lo; i < hi; ++i) {
        if ((i & 4095) == 0 && stop.requested(part)) return;
        const int64_t start = b.row_ptr[i];
        const int64_t stop = i + 1 == hi ? stop_of_range : b.row_ptr[i + 1];
        const int64_t row_start = kept;
        b.row_ptr[i] = row_start;
        int64_t p = start + 1;
        while (p < stop && column_of(b.col[p]) > column_of(b.col[p - 1])) ++p;
        if (p >= stop && kept == start && !complex && !mirrored) {  // nothing moves
            for (p = start; p < stop; ++p) f.zeros += b.val[p] == 0.0;
            kept = stop;
        } else if (p >= stop) {  // columns increase: no repeats (the common case)
            for (p = start; p < stop; ++p, ++kept) {
                if (complex) take_magnitude(b, i, p, p, f);
                f.zeros += b.val[p] == 0.0;
                b.col[kept] = column_of(b.col[p]);
                b.val[kept] = b.val[p];
            }
        } else {
            kept = fold_row(b, i, start, stop, kept, f);
            if (f.out_of_memory) return;
        }
    }
    f.kept = kept - range_start;
}

// The file line of the occurrence-th entry (from 1; -1: the last) placed at (r, c), mirrors
// included, and whether it is found.
template <typename Index>
int64_t line_of_entry(const std::deque<Chunk<Index>> &chunks, bool mirrored, int64_t r, int64_t c,
                      int64_t occurrence) {
    int64_t seen = 0;
    const Chunk<Index> *last = nullptr;  // the chunk and triplet of the last one seen
    int64_t last_k = 0;
    for (const Chunk<Index> &ch : chunks) {
        if (!touches(ch, r, r + 1)) continue;
        for (int64_t k = 0; k < ch.count; ++k) {
            const int64_t i = (int64_t)ch.row[k], j = (int64_t)ch.col[k];
            const bool here = (i == r && j == c) || (mirrored && i != j && i == c && j == r);
            if (!here) continue;
            last = &ch;
            last_k = k;
            if (++seen == occurrence) return ch.line_of(k);
        }
    }
    return last ? last->line_of(last_k) : 0;
}

// The first line of the file whose entry is one of `pairs` (sorted (row, col), row > col) stored
// either way.
template <typename Index>
int64_t first_pair_line(const std::deque<Chunk<Index>> &chunks,
                        const std::pair<int64_t, int64_t> *pairs, int64_t count) {
    for (const Chunk<Index> &ch : chunks) {
        for (int64_t k = 0; k < ch.count; ++k) {
            const int64_t i = (int64_t)ch.row[k], j = (int64_t)ch.col[k];
            if (i == j) continue;
            const std::pair<int64_t, int64_t> key{std::max(i, j), std::min(i, j)};
            if (std::binary_search(pairs, pairs + count, key)) return ch.line_of(k);
        }
    }
    return -1;
}

}  // namespace

template <typename Index>
int assemble_csr(std::deque<Chunk<Index>> &chunks, const Header &h, int threads,
                 detail::RunControl &run, int64_t consumed, int64_t total, CSRMatrix &A,
                 Assembled &found, const ErrorSink &sink) {
    const int64_t n = h.n;
    const bool mirrored = h.symmetry != Symmetry::kGeneral;
    const bool complex = h.field == Field::kComplex;
    int64_t expanded = 0;
    for (const Chunk<Index> &c : chunks) expanded += c.expanded;
    if (n < threads) threads = n > 0 ? (int)n : 1;
    Stop stop(run, consumed, total);

    Building b;
    b.row_ptr = static_cast<int64_t *>(std::calloc((size_t)n + 1, sizeof(int64_t)));
    b.col = allocate<int64_t>(expanded);
    b.val = allocate<double>(expanded);
    if (complex) b.imag = allocate<double>(expanded);
    if (b.row_ptr == nullptr || b.col == nullptr || b.val == nullptr ||
        (complex && b.imag == nullptr))
        return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, h.size_line,
                    "out of memory for the arrays of %lld rows and %lld entries (%lld bytes)",
                    (long long)n, (long long)expanded,
                    (long long)((complex ? 24 : 16) * expanded + 8 * (n + 1)));
    const size_t chunk_count = chunks.size();
    int64_t *&bounds = b.bounds, *&offset = b.offset, *&range_start = b.range_start;
    bounds = allocate<int64_t>(threads + 1);
    offset = allocate<int64_t>((int64_t)chunk_count + 1);
    if (bounds == nullptr || offset == nullptr) {
        return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                    "out of memory for the ranges of %d threads and %zu chunks (%zu bytes)",
                    threads, chunk_count, 8 * (threads + chunk_count + 2));
    }
    offset[0] = 0;
    for (size_t k = 0; k < chunk_count; ++k) offset[k + 1] = offset[k] + chunks[k].count;
    const bool in_order = !mirrored && rows_in_file_order(chunks);
    uint32_t *&mine = b.mine;  // `longest` per thread
    int64_t longest = 0;
    if (in_order) {
        // Each thread copies a run of whole chunks, about as many entries as the others.
        int64_t *previous = allocate<int64_t>((int64_t)chunk_count);  // last row before chunk k
        if (previous == nullptr) {
            return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                        "out of memory for the rows of %zu chunks (%zu bytes)", chunk_count,
                        8 * chunk_count);
        }
        int64_t last = -1;
        for (size_t k = 0; k < chunk_count; ++k) {
            previous[k] = last;
            if (chunks[k].count > 0) last = chunks[k].max_row;
        }
        run_parallel(threads, [&](int t) {
            int64_t *const end = offset + chunk_count;
            const int64_t first =
                std::lower_bound(offset, end, part_begin(expanded, threads, t)) - offset;
            const int64_t last_chunk =
                std::lower_bound(offset, end, part_begin(expanded, threads, t + 1)) - offset;
            for (int64_t k = first; k < last_chunk && !stop.requested(t); ++k)
                copy_chunk(chunks[(size_t)k], offset[k], previous[k], h, b);
        });
        std::free(previous);
        for (int64_t i = last + 1; i <= n; ++i) b.row_ptr[i] = expanded;
    } else {
        // Each thread's list of the triplets of one chunk that are its own.
        for (const Chunk<Index> &c : chunks) longest = std::max(longest, c.count);
        mine = static_cast<uint32_t *>(std::malloc((size_t)(threads * longest + 1) * 4));
        if (mine == nullptr) {
            return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                        "out of memory for the triplet lists of %d threads (%lld bytes)", threads,
                        (long long)(threads * longest + 1) * 4);
        }
        // ---- 1. entries per row, rows split evenly ----
        run_parallel(threads, [&](int t) {
            count_rows(chunks, mirrored, part_begin(n, threads, t), part_begin(n, threads, t + 1),
                       b.row_ptr, mine + t * longest, stop, t);
        });
        for (int64_t i = 0; i < n; ++i) b.row_ptr[i + 1] += b.row_ptr[i];
    }
    // Rows split so that each thread handles about as many entries.
    for (int t = 0; t <= threads; ++t)
        bounds[t] = std::lower_bound(b.row_ptr, b.row_ptr + n, part_begin(expanded, threads, t)) -
                    b.row_ptr;
    bounds[0] = 0;
    bounds[threads] = n;
    if (!in_order) {
        // ---- 2. placing ----
        b.cursor = allocate<int64_t>(n);
        if (b.cursor == nullptr) {
            return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, h.size_line,
                        "out of memory for the row cursors of %lld rows (%lld bytes)", (long long)n,
                        (long long)(8 * n));
        }
        std::memcpy(b.cursor, b.row_ptr, (size_t)n * sizeof(int64_t));
        run_parallel(threads, [&](int t) {
            place(chunks, h, bounds[t], bounds[t + 1], b, mine + t * longest, stop, t);
        });
        std::free(b.cursor);
        b.cursor = nullptr;
    }
    if (stop.requested()) return LUPREP_ERR_CANCELLED;

    // ---- 3. repeats, magnitudes, finiteness ----
    std::unique_ptr<Folded[]> folded(new (std::nothrow) Folded[(size_t)threads]);
    range_start = allocate<int64_t>(threads + 1);
    if (folded == nullptr || range_start == nullptr) {
        return fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                    "out of memory for the repeat scratch of %d row ranges (%zu bytes)", threads,
                    threads * (sizeof(Folded) + 8) + 8);
    }
    for (int t = 0; t <= threads; ++t) range_start[t] = b.row_ptr[bounds[t]];
    run_parallel(threads, [&](int t) {
        fold_range(b, bounds[t], bounds[t + 1], range_start[t + 1], complex, mirrored, folded[t],
                   stop, t);
    });
    if (stop.requested()) return LUPREP_ERR_CANCELLED;
    int status = LUPREP_OK;
    int64_t nnz = 0, zeros = 0, pairs = 0;
    Overflow overflow;
    for (int t = 0; t < threads; ++t) {
        const Folded &f = folded[t];
        if (f.out_of_memory && status == LUPREP_OK)
            status = fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                          "out of memory for the repeats of a row (%lld bytes)",
                          (long long)f.failed_bytes);
        if (overflow.row < 0) overflow = f.overflow;
        nnz += f.kept;
        zeros += f.zeros;
        pairs += f.pairs;
    }
    if (status == LUPREP_OK && overflow.row >= 0) {
        int64_t line = 0;
        if (in_order) {  // placed where it stands in the file
            const int64_t k =
                std::upper_bound(offset, offset + chunks.size() + 1, overflow.position) - offset -
                1;
            line = chunks[(size_t)k].line_of(overflow.position - offset[k]);
        } else {
            line = line_of_entry(chunks, mirrored, overflow.row, overflow.col, overflow.occurrence);
        }
        if (overflow.magnitude)
            status = fail(sink, LUPREP_MM_ERR_VALUE, line,
                          "the magnitude of the complex value at (%lld, %lld) is not a finite "
                          "double",
                          (long long)overflow.row + 1, (long long)overflow.col + 1);
        else
            status = fail(sink, LUPREP_MM_ERR_VALUE, line,
                          "the sum of the repeated entries at (%lld, %lld) up to this line is not "
                          "a finite double",
                          (long long)overflow.row + 1, (long long)overflow.col + 1);
        sink.failure->row = overflow.row;
        sink.failure->col = overflow.col;
    }
    if (status == LUPREP_OK && pairs > 0) {
        // Rare: a mirrored file that stores some entries both ways. The pairs in one list,
        // sorted, to find the first line that holds one.
        std::pair<int64_t, int64_t> *all =
            static_cast<std::pair<int64_t, int64_t> *>(std::malloc((size_t)pairs * 16));
        if (all == nullptr) {
            status = fail(sink, LUPREP_ERR_OUT_OF_MEMORY, 0,
                          "out of memory for the list of %lld entries stored with their mirror "
                          "(%lld bytes)",
                          (long long)pairs, (long long)pairs * 16);
        } else {
            int64_t k = 0;
            for (int t = 0; t < threads; ++t)
                for (int64_t p = 0; p < folded[t].pairs; ++p) all[k++] = folded[t].pair_list[p];
            std::sort(all, all + pairs);
            found.first_mirror_pair_line = first_pair_line(chunks, all, pairs);
            std::free(all);
        }
    }
    for (Chunk<Index> &c : chunks) c.release();
    std::free(b.imag);
    b.imag = nullptr;
    // ---- 4. the threads' blocks closed up ----
    if (status == LUPREP_OK && nnz < expanded) {
        int64_t to = 0;
        for (int t = 0; t < threads; ++t) {
            const int64_t from = range_start[t], kept = folded[t].kept;
            if (from != to) {
                std::memmove(b.col + to, b.col + from, (size_t)kept * sizeof(int64_t));
                std::memmove(b.val + to, b.val + from, (size_t)kept * sizeof(double));
                for (int64_t i = bounds[t]; i < bounds[t + 1]; ++i) b.row_ptr[i] -= from - to;
            }
            to += kept;
        }
        if (void *p = std::realloc(b.col, (size_t)(nnz > 0 ? nnz : 1) * 8))
            b.col = static_cast<int64_t *>(p);
        if (void *p = std::realloc(b.val, (size_t)(nnz > 0 ? nnz : 1) * 8))
            b.val = static_cast<double *>(p);
    }
    if (status != LUPREP_OK) return status;
    b.row_ptr[n] = nnz;

    A.num_row = n;
    A.num_col = h.cols;
    A.nnz = nnz;
    A.row_pointers = b.row_ptr;
    A.col_indices = b.col;
    A.csr_values = b.val;
    b.row_ptr = nullptr;
    b.col = nullptr;
    b.val = nullptr;
    found.expanded = expanded;
    found.explicit_zeros = zeros;
    found.mirror_pairs = pairs;
    return LUPREP_OK;
}

template int assemble_csr<uint32_t>(std::deque<Chunk<uint32_t>> &, const Header &, int,
                                    detail::RunControl &, int64_t, int64_t, CSRMatrix &,
                                    Assembled &, const ErrorSink &);
template int assemble_csr<int64_t>(std::deque<Chunk<int64_t>> &, const Header &, int,
                                   detail::RunControl &, int64_t, int64_t, CSRMatrix &,
                                   Assembled &, const ErrorSink &);

}  // namespace luprep::io
