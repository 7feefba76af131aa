// Cost transform of static pivoting: cost(j) = log(rowmax(i)) - log|a_j| per stored entry.
//
// Maximising the product of matched magnitudes is minimising the sum of these costs, which are
// >= 0 and 0 on each row's largest entries. A stored zero gets the fixed cost DBL_MAX / 5.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <luprep/pivoting.h>

#include "base/error.h"
#include "preprocess/column_minima.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/workspace.h"

namespace luprep::detail {
namespace {

// The first entry, in row order, that the matching cannot use.
struct EntryDefect {
    int code = LUPREP_OK;
    int64_t row = 0;
    int64_t position = 0;
    int64_t earlier_position = 0;  // for a repeated column
};

// Rows up to this length look for a repeated column among their own earlier entries; longer rows
// use the column-indexed marker array. A short scan touches only the row's own (cached) indices,
// while the marker costs one random access into an n-long array per entry plus filling that array
// once, which dominates the transform on large matrices with few entries per row.
constexpr int64_t kLongestRowScannedForRepeats = 32;

// Entries between two looks at the cancellation flag.
constexpr int64_t kPollEntries = 65536;
// Threads the transform runs on at most, and the entries of the ranges of rows they take in
// turn (at least kChunksPerThread ranges a thread, so that the threads finish together).
constexpr int kMaxParts = 256;
constexpr int64_t kChunkEntries = 16384;
constexpr int kChunksPerThread = 8;
// Records in `defect` what is wrong with entry j of row i, if anything, checking in this order:
// column in range, column not already held earlier in the row, finite value. `earlier` finds the
// earlier position of column col in the row (or kNone); as checking stops at the first defect,
// every earlier entry of the row passed, so at most one earlier entry holds col.
template <typename FindEarlier>
inline bool check_entry(const Workspace &w, int64_t i, int64_t j, double a, FindEarlier earlier,
                        EntryDefect &defect) {
    const int64_t col = w.Ai[j];
    if (col < 0 || col >= w.n) {
        defect = {LUPREP_ERR_COLUMN_INDEX, i, j, 0};
        return false;
    }
    const int64_t previous = earlier(col);
    if (previous != kNone) {
        defect = {LUPREP_ERR_DUPLICATE_ENTRY, i, j, previous};
        return false;
    }
    if (!(a <= DBL_MAX)) {  // NaN or infinity
        defect = {LUPREP_ERR_NONFINITE_VALUE, i, j, 0};
        return false;
    }
    return true;
}

// Position j of row i as the caller stored it (the matrix may be a copy whose all-zero rows
// were emptied: Workspace::reported_Ap).
int64_t caller_position(const Workspace &w, int64_t i, int64_t j) {
    return w.reported_Ap != nullptr ? w.reported_Ap[i] + (j - w.Ap[i]) : j;
}

int report_defect(const Workspace &w, const EntryDefect &d, luprep_error *error) {
    const long row = (long)d.row, col = (long)w.Ai[d.position];
    const int64_t position = caller_position(w, d.row, d.position);
    const long pos = (long)position;
    switch (d.code) {
        case LUPREP_ERR_COLUMN_INDEX:
            return error_set(error, d.code, d.row, col, position,
                             "column index %ld at position %ld of row %ld is outside 0 .. %ld", col,
                             pos, row, (long)(w.n - 1));
        case LUPREP_ERR_DUPLICATE_ENTRY:
            error_set(error, d.code, d.row, col, position,
                      "row %ld holds column %ld twice, at positions %ld and %ld", row, col,
                      (long)caller_position(w, d.row, d.earlier_position), pos);
            if (error) error->count = 2;
            return d.code;
        default:
            error_set(error, d.code, d.row, col, position,
                      "value %g at position %ld of row %ld (column %ld) is not finite",
                      w.Ax[d.position], pos, row, col);
            if (error) error->values[0] = w.Ax[d.position];
            return d.code;
    }
}

// A row whose largest magnitude is 0: its values are zeros, NaN, or both (a NaN is never larger).
int report_zero_row(const Workspace &w, int64_t i, luprep_error *error) {
    int64_t nans = 0;
    for (int64_t j = w.Ap[i]; j < w.Ap[i + 1]; ++j) nans += std::isnan(w.Ax[j]) ? 1 : 0;
    const int64_t stored = w.Ap[i + 1] - w.Ap[i];
    const char *what = nans == 0 ? "zeros" : nans == stored ? "NaN" : "zeros and NaN";
    return error_set(error, LUPREP_ERR_ZERO_ROW, i, kNone, kNone,
                     "row %ld (0-based) has no nonzero value: it stores only %s", (long)i, what);
}

// Transforms rows [begin, end) (the magnitudes, the row maximum, the costs) and checks the
// entries of their short rows. Stops at its first all-zero row (an earlier one anywhere wins,
// so nothing after it matters) and, on a thread other than the caller's, when `stop` is set.
// One thread's record over the ranges it takes, in increasing order.
struct PartResult {
    int64_t zero_row = kNone;    // first all-zero row of the thread's ranges
    EntryDefect defect;          // first bad entry of their short rows
    bool has_long_rows = false;  // a long row that is not plain (see transform_part)
    int64_t since_poll = 0;      // entries since the last look at the cancellation flag
    bool started = false;        // the thread took a range
};

// Returns false when the thread is to stop: at an all-zero row or on cancellation.
bool transform_part(const Workspace &w, int64_t begin, int64_t end, bool caller, bool *stop,
                    const MinimaWords *minima, PartResult &result) {
    const int64_t *Ap = w.Ap, *Ai = w.Ai;
    const double *Ax = w.Ax;
    const int64_t n = w.n;
    double *fabs_value = w.fabs_value;
    int64_t since_poll = result.since_poll;
    for (int64_t i = begin; i < end; ++i) {
        const int64_t row_begin = Ap[i], row_end = Ap[i + 1];
        // A first pass, without calls (so that nothing is saved and restored around one per
        // entry), for the magnitudes and the row maximum, that also sees whether the row could
        // hold a bad entry at all: a column out of range, a value that is not finite, or columns
        // not strictly increasing (only then can a column repeat).
        double now_row_max = 0.0;
        int64_t max_at = row_begin;
        bool plain = true;
        int64_t previous_col = -1;
        for (int64_t j = row_begin; j < row_end; ++j) {
            // fabs clears the sign bit; a test of the sign is a branch that values of random
            // sign mispredict half the time.
            const double a = std::fabs(Ax[j]);
            if (a > now_row_max) {
                now_row_max = a;
                max_at = j;
            }
            fabs_value[j] = a;
            const int64_t col = Ai[j];
            plain &= (col > previous_col) & (col < n) & (a <= DBL_MAX);
            previous_col = col;
        }
        if (!plain && result.defect.code == LUPREP_OK) {
            if (row_end - row_begin <= kLongestRowScannedForRepeats) {
                for (int64_t j = row_begin; j < row_end; ++j) {
                    const auto earlier_in_row = [&](int64_t col) {
                        for (int64_t k = row_begin; k < j; ++k) {
                            if (Ai[k] == col) return k;
                        }
                        return kNone;
                    };
                    const double a = std::fabs(Ax[j]);
                    if (!check_entry(w, i, j, a, earlier_in_row, result.defect)) break;
                }
            } else {
                result.has_long_rows = true;  // checked afterwards, in row order
            }
        }
        if (now_row_max == 0) {
            if (row_begin == row_end && w.accept_empty_rows) {  // takes no part
                w.max_value[i] = 0.0;
                continue;
            }
            result.zero_row = i;
            return false;
        }
        // The costs, one log per entry: the entry that attains the maximum costs log(rowmax) -
        // log(rowmax) = 0 without a second log of the same magnitude (where a value is not
        // finite the call reports it, and no cost is used). A stored zero gets no log.
        const double log_row_max = std::log(now_row_max);
        w.max_value[i] = log_row_max;
        for (int64_t j = row_begin; j < row_end; ++j) {
            const double a = fabs_value[j];
            fabs_value[j] = j == max_at ? 0.0
                            : a != 0    ? log_row_max - std::log(a)
                                        : kStoredZeroCost;
        }
        if (minima != nullptr) {  // the column minima, while the row is in cache
            if (plain) {
                minima->lower_row<false>(i);
            } else {
                minima->lower_row<true>(i);
            }
        }
        // Cancellation: the calling thread asks the progress callback every ~64K entries, the
        // other threads look at its answer as often.
        since_poll += row_end - row_begin;
        if (since_poll >= kPollEntries) {
            since_poll = 0;
            if (caller) {
                if (w.control && w.control->checkpoint(LUPREP_PHASE_COST_TRANSFORM, i, w.n)) {
                    __atomic_store_n(stop, true, __ATOMIC_RELAXED);
                }
            }
            if (__atomic_load_n(stop, __ATOMIC_RELAXED)) return false;
        }
    }
    result.since_poll = since_poll;
    return !__atomic_load_n(stop, __ATOMIC_RELAXED);
}

// The first bad entry of the long rows before row `limit`, in row order, checked with the
// column-indexed marker last_position (filled with kNone here: short rows never read it).
// last_position[c] is the last position at which column c was seen in a long row; positions
// grow with the row, so a value >= the row's start means "earlier in this row".
bool check_long_rows(const Workspace &w, int64_t limit, int64_t *last_position,
                     EntryDefect &defect) {
    std::memset(last_position, 0xFF, (size_t)w.n * sizeof(int64_t));  // all kNone
    for (int64_t i = 0; i < limit; ++i) {
        const int64_t begin = w.Ap[i], end = w.Ap[i + 1];
        // A short row was checked by its scan; a plain long row passes the checks below.
        if (end - begin <= kLongestRowScannedForRepeats) continue;
        const auto earlier_marked = [&](int64_t col) {
            return last_position[col] >= begin ? last_position[col] : kNone;
        };
        for (int64_t j = begin; j < end; ++j) {
            const double a = std::fabs(w.Ax[j]);
            if (!check_entry(w, i, j, a, earlier_marked, defect)) return false;
            last_position[w.Ai[j]] = j;
        }
        if (w.control && w.control->poll(LUPREP_PHASE_COST_TRANSFORM, i, w.n)) return true;
    }
    return false;
}

}  // namespace

// fabs_value[j] = cost(j) for every entry, max_value[i] = log(rowmax(i)). The first all-zero row is
// reported. Entries are checked on the way (column in range, no column twice in a row, finite
// value); the first bad one in row order is reported only when no row is all zero, so an
// all-zero row anywhere keeps precedence. The rows are cut into ranges of nearly equal numbers
// of entries, which the threads take in turn, in increasing order; each thread keeps its first
// all-zero row and first bad entry and the earliest over all threads wins, so the report is the
// one a single pass in row order gives. Long rows
// are checked afterwards in one pass with a column-indexed marker in save_tmp (read by no later
// phase before it writes it). Returns LUPREP_ERR_CANCELLED (*error untouched) when the progress
// callback cancelled the call.
int transform_costs(Workspace &w, luprep_error *error) {
    const int64_t entries = w.Ap[w.n] - w.Ap[0];
    const int threads = w.control ? w.control->threads_for(entries) : 1;
    // With the column minima inside the transform (the driver's choice), each row's costs lower
    // them as soon as they are known: one pass over the entries instead of two. Each thread
    // lowers minima of its own, merged afterwards; the threads are then at most
    // kTransformMinimaThreads.
    // With shared records every thread lowers the same minima, on as many threads as the
    // transform takes without them.
    const bool shared = w.minima_way == MinimaWay::in_transform_shared;
    const bool fuse = shared || w.minima_way == MinimaWay::in_transform ||
                      w.minima_way == MinimaWay::in_transform_records;
    // (The records of one thread are lowered on one, which the driver's choice gives them.)
    const int cap = shared                 ? kMaxParts
                    : minima_in_records(w) ? 1
                    : fuse                 ? kTransformMinimaThreads
                                           : kMaxParts;
    const int used = threads < cap ? threads : cap;
    const int chunks =
        (int)std::max<int64_t>((int64_t)used * kChunksPerThread,
                               std::min<int64_t>(entries / kChunkEntries, (int64_t)used * 64));
    // One record on one thread (a small call pays for no more), else one per thread.
    PartResult one_part;
    std::vector<PartResult> more_parts(used > 1 ? (size_t)used : 0);
    PartResult *parts = used > 1 ? more_parts.data() : &one_part;
    std::optional<MinimaWords> minima[kTransformMinimaThreads];
    if (shared) {
        minima[0].emplace(w);
    } else if (fuse) {
        for (int t = 0; t < used; ++t) minima[t].emplace(transform_thread_minima(w, t));
    }
    bool stop = false;
    for_row_chunks(used, chunks, w.Ap, w.n, [&](int64_t begin, int64_t end, int t) {
        const MinimaWords *own = shared ? &*minima[0] : fuse ? &*minima[t] : nullptr;
        if (own != nullptr && !shared && t > 0 && !parts[t].started) {
            std::fill(own->u, own->u + w.n, kInfinity);  // where its pages are first touched
        }
        parts[t].started = true;
        return transform_part(w, begin, end, t == 0, &stop, own, parts[t]);
    });
    if (stop) return LUPREP_ERR_CANCELLED;

    // The earliest all-zero row and bad short-row entry of all threads (each thread's are its
    // first, and the threads' rows are disjoint).
    int64_t zero_row = kNone;
    EntryDefect defect;
    bool long_rows = false;
    for (int t = 0; t < used; ++t) {
        const PartResult &p = parts[t];
        if (p.zero_row != kNone && (zero_row == kNone || p.zero_row < zero_row)) {
            zero_row = p.zero_row;
        }
        if (p.defect.code != LUPREP_OK && (defect.code == LUPREP_OK || p.defect.row < defect.row)) {
            defect = p.defect;
        }
        long_rows |= p.has_long_rows;
    }
    if (zero_row != kNone) return report_zero_row(w, zero_row, error);

    if (fuse && !shared && used > 1) {
        // A thread that took no rows holds no minima; the others are merged into the first's.
        MinimaWords *taken[kTransformMinimaThreads];
        int count = 0;
        for (int t = 0; t < used; ++t) {
            if (t == 0 || parts[t].started) taken[count++] = &*minima[t];
        }
        merge_transform_minima(w, taken, count, used > 3);
    }
    if (long_rows) {
        // Only rows before the first bad short-row entry can hold an earlier defect.
        const int64_t limit = defect.code != LUPREP_OK ? defect.row : w.n;
        EntryDefect long_defect;
        if (check_long_rows(w, limit, w.save_tmp, long_defect)) return LUPREP_ERR_CANCELLED;
        if (long_defect.code != LUPREP_OK) defect = long_defect;
    }
    if (defect.code != LUPREP_OK) return report_defect(w, defect, error);
    return LUPREP_OK;
}

}  // namespace luprep::detail
