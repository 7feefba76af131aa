// Initial matching: column minima as duals, a first assignment of each column's cheapest row, and
// one cheap chance (a direct match or a one-step augmenting path) for every row still unmatched.
//
// Ties decide which of several equally good matchings is returned, so every comparison keeps its
// exact strictness: costs equal to a column minimum go to the later row; of entries with equal
// least reduced cost the first in storage order wins, unless a later one has a free column and
// the earlier one has not.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

#include <luprep/pivoting.h>

#include "base/debug_assert.h"
#include "preprocess/column_minima.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/workspace.h"

namespace luprep::detail {
namespace {

// First assignment. Each row that is the chosen cheapest row of some columns is matched to the
// lowest numbered of them (reduced cost 0, so its row dual candidate is 0.0); the other columns
// become free. cheapest(c) gives the row and position of column c's cheapest entry (row kNone
// for a column without entries); col_perm[c] becomes the matched row or kNone. Returns the
// matches made.
template <typename Cheapest>
int64_t first_assignment(Workspace &w, Cheapest cheapest) {
    int64_t matched = 0;
    for (int64_t c = 0; c < w.n; ++c) {
        const auto [r, position] = cheapest(c);
        if (r >= 0 && w.row_perm[r] < 0) {
            w.row_perm[r] = position;
            w.col_perm[c] = r;
            ++matched;
        } else {
            w.col_perm[c] = kNone;
        }
    }
    return matched;
}

// The same on several threads, as three steps of one region after `before_steps` steps of
// before(k, t): every row's lowest chosen column (atomic lowering into row_perm, kNone = none
// yet), then the columns that are not their row's lowest become free, then each row takes the
// cheapest entry of its column. prepare(c) runs first in the first step and leaves col_perm[c]
// column c's cheapest row; position_of(c) gives the position of that entry.
template <typename Before, typename Prepare, typename PositionOf>
int64_t first_assignment_parallel(Workspace &w, int threads, int before_steps, Before before,
                                  Prepare prepare, PositionOf position_of) {
    const int64_t n = w.n;
    int64_t *row_perm = w.row_perm, *col_perm = w.col_perm;
    std::vector<int64_t> matched((size_t)threads, 0);
    run_steps(threads, before_steps + 3, [&](int k, int t) {
        if (k < before_steps) {
            before(k, t);
            return;
        }
        const int64_t begin = part_begin(n, threads, t), end = part_begin(n, threads, t + 1);
        if (k == before_steps) {
            for (int64_t c = begin; c < end; ++c) {
                prepare(c);
                if (col_perm[c] >= 0) atomic_lower_index(&row_perm[col_perm[c]], c);
            }
        } else if (k == before_steps + 1) {
            for (int64_t c = begin; c < end; ++c) {
                const int64_t r = col_perm[c];
                if (r >= 0 && row_perm[r] != c) col_perm[c] = kNone;
            }
        } else {
            int64_t count = 0;
            for (int64_t r = begin; r < end; ++r) {
                const int64_t c = row_perm[r];
                if (c < 0) continue;
                row_perm[r] = position_of(c);
                ++count;
            }
            matched[(size_t)t] = count;
        }
    });
    int64_t total = 0;
    for (int64_t count : matched) total += count;
    return total;
}

// Column minima and first assignment, by the way the driver chose (column_minima.h).
int64_t minima_and_first_assignment(Workspace &w, bool *cancelled) {
    const int64_t n = w.n;
    const int column_threads = w.control ? w.control->threads_for(n) : 1;
    const auto nothing_before = [](int, int) {};
    if (w.minima_way == MinimaWay::wide) {
        if ((*cancelled = wide_column_minima(w, column_threads))) return 0;
        const auto position_of = [&](int64_t c) { return w.save_tmp[c]; };
        if (column_threads > 1) {
            return first_assignment_parallel(
                w, std::min(column_threads, kMaxStepThreads), 0, nothing_before, [](int64_t) {},
                position_of);
        }
        return first_assignment(w, [&](int64_t c) {
            return std::pair<int64_t, int64_t>(w.col_perm[c], w.save_tmp[c]);
        });
    }
    const MinimaWords m(w);
    // The cost transform took the minima on its way unless they run on several threads here.
    const bool threaded_minima = w.minima_way == MinimaWay::threaded_words;
    if (threaded_minima || column_threads > 1) {
        // One region: with the minima still to find, their steps first, over parts of the rows
        // balanced by entries.
        const int threads = std::min(
            threaded_minima ? column_minima_threads(w) : column_threads, kMaxStepThreads);
        return first_assignment_parallel(
            w, threads, threaded_minima ? kThreadedMinimaSteps : 0,
            [&](int k, int t) { threaded_minima_step(m, threads, k, t); },
            [&](int64_t c) { m.unpack(w, c); },
            [&](int64_t c) { return MinimaWords::position(m.word_of(c)); });
    }
    // One thread: the words are read where they are, and the minima already are the winners'
    // costs; minima kept in records move to col_scale_value on the way.
    return first_assignment(w, [&](int64_t c) {
        const double u = m.minimum(c);
        if (m.records != nullptr) w.col_scale_value[c] = u;
        if (u == kInfinity) return std::pair<int64_t, int64_t>(kNone, kNone);
        const uint64_t word = m.word_of(c);
        return std::pair<int64_t, int64_t>(MinimaWords::row(word), MinimaWords::position(word));
    });
}

// ---- the second pass on several threads ----
//
// The second pass only ever takes free columns: a direct match takes one, a short augmenting path
// gives the holder of a tied column a free column and takes the holder's. So the free columns
// only shrink, and a column changes holder only when a short path moves it to the row that took
// the path. Such a row had no free column among its entries of least reduced cost (else it would
// have matched directly), and its threshold as a holder is that least reduced cost: it never
// has a free column to give. So a row whose try fails against a state the pass has reached
// (every column of least reduced cost matched, and no holder of one of them with a free column
// within the holder's threshold: 0 for the rows the first assignment matched, its least reduced
// cost for a row this pass matched, never changed once written) fails at its turn too: its tied
// columns stay matched, and their holders are either the same rows, which find no free column
// later either, or rows that took a short path. The rows of a block are tried against the state
// before it on several threads first, and the pass in row order then skips the sure failures:
// the same matches in the same order, bit for bit.

// Holders of more entries than this are not scanned by the first tries (the pass's cursors
// scan each row once; a first try would scan a long holder's row again for every row that
// meets it): the row is tried in order instead.
constexpr int64_t kLongestHolderTried = 64;
// Rows of the second pass between two rounds of first tries: the first block is short (on an
// input where most rows match, its tries are all the tries), each next one twice as long up to
// the last size (a round is a region of the threads).
constexpr int64_t kFirstBlockRows = (int64_t)1 << 12;
constexpr int64_t kLastBlockRows = (int64_t)1 << 16;

std::atomic<int> forced_tries{-1};  // tries ahead forced by a test: 0 never, 1 every block

// Arrays of the second pass under the names of what they hold in it.
struct SecondPass {
    const int64_t *Ap, *Ai;
    const double *cost;          // fabs_value
    const double *u;             // col_scale_value: the column minima
    int64_t *row_of;             // col_perm: column -> matched row, kNone if free
    int64_t *position_of;        // row_perm: row -> position of its matched entry
    int64_t *cursor;             // rowptr_tmp: where a row's next look for a free column starts
    double *least_reduced_cost;  // row_scale_value: per row, its least reduced cost

    explicit SecondPass(Workspace &w)
        : Ap(w.Ap),
          Ai(w.Ai),
          cost(w.fabs_value),
          u(w.col_scale_value),
          row_of(w.col_perm),
          position_of(w.row_perm),
          cursor(w.rowptr_tmp),
          least_reduced_cost(w.row_scale_value) {}

    // Scans row r from its cursor for a free column whose reduced cost is at most threshold.
    // Returns the position found, or kNone after moving the cursor to the end of the row.
    int64_t find_free_column(int64_t r, double threshold) const {
        LUPREP_ASSERT(r >= 0);  // the holder of a matched column
        const int64_t end = Ap[r + 1];
        for (int64_t k = cursor[r]; k < end; ++k) {
            const int64_t col = Ai[k];
            if (row_of[col] >= 0) continue;
            if (cost[k] - u[col] > threshold) continue;
            return k;
        }
        cursor[r] = end;
        return kNone;
    }

    // Row i's try against the state the pass has reached, which it leaves as it is: its least
    // reduced cost into least_reduced_cost[i] (what its turn in the pass writes), and whether
    // the try surely fails (see above; a holder of more than kLongestHolderTried entries leaves
    // it unsettled).
    bool surely_fails(int64_t i) const {
        const int64_t begin = Ap[i], end = Ap[i + 1];
        double least = kInfinity;
        for (int64_t j = begin; j < end; ++j) least = std::min(least, cost[j] - u[Ai[j]]);
        least_reduced_cost[i] = least;
        for (int64_t j = begin; j < end; ++j) {
            const int64_t col = Ai[j];
            if (cost[j] - u[col] > least) continue;  // not tied
            const int64_t holder = row_of[col];
            if (holder < 0 || Ap[holder + 1] - Ap[holder] > kLongestHolderTried ||
                free_column_from(holder, Ap[holder], least_reduced_cost[holder]) != kNone) {
                return false;
            }
        }
        return true;
    }

    // The first position at or after `from` in row r whose column is free at reduced cost at
    // most threshold, or kNone.
    int64_t free_column_from(int64_t r, int64_t from, double threshold) const {
        for (int64_t k = from; k < Ap[r + 1]; ++k) {
            const int64_t col = Ai[k];
            if (row_of[col] < 0 && !(cost[k] - u[col] > threshold)) return k;
        }
        return kNone;
    }

    // Matches row r through the entry at position j: updates both sides and r's cursor.
    void match(int64_t r, int64_t j) const {
        position_of[r] = j;
        row_of[Ai[j]] = r;
        cursor[r] = j + 1;
    }

    // One unmatched row i. Returns true when row i was matched.
    bool second_chance(int64_t i) const {
        const int64_t end = Ap[i + 1];

        // Choice: the first entry of least reduced cost whose column is free, else the first
        // one. col_max holds, despite its name, the least reduced cost seen so far.
        double col_max = kInfinity;
        int64_t save_col = kNone, save_index = kNone;
        for (int64_t j = Ap[i]; j < end; ++j) {
            const int64_t col = Ai[j];
            const double now_value = cost[j] - u[col];
            // Every reduced cost is finite, so the first entry is always taken and save_col is
            // a column before the tie test reads row_of[save_col].
            LUPREP_ASSERT(now_value < kInfinity);
            if (now_value < col_max ||
                (now_value == col_max && row_of[col] < 0 && row_of[save_col] >= 0)) {
                col_max = now_value;
                save_col = col;
                save_index = j;
            }
        }
        LUPREP_ASSERT(save_col != kNone);
        least_reduced_cost[i] = col_max;

        if (row_of[save_col] < 0) {  // direct match
            match(i, save_index);
            return true;
        }
        // Short augmenting path: hand a tied column's holder a free column of its own, at no
        // more than its own least reduced cost, and take the column it held.
        for (int64_t j = save_index; j < end; ++j) {
            const int64_t col = Ai[j];
            if (cost[j] - u[col] > col_max) continue;
            const int64_t holder = row_of[col];
            // Every matched row's least reduced cost was written: 0.0 by the first assignment,
            // col_max by this pass.
            const int64_t k = find_free_column(holder, least_reduced_cost[holder]);
            if (k == kNone) continue;
            match(holder, k);
            match(i, j);
            return true;
        }
        return false;
    }
};

}  // namespace

namespace {

// The first tries of the unmatched rows among [begin, end), over ranges of rows balanced by
// entries: save_tmp[i] = 1 where row i's try surely fails (SecondPass::surely_fails), else 0.
// Each try reads only the state the pass has reached and writes only its row's slots, so the
// order does not matter.
void first_tries(Workspace &w, const SecondPass &pass, int threads, int64_t begin, int64_t end) {
    const int64_t *const Ap = w.Ap + begin;
    for_row_chunks(threads, threads * 8, Ap, end - begin, [&](int64_t first, int64_t last, int) {
        for (int64_t i = begin + first; i < begin + last; ++i) {
            if (w.row_perm[i] >= 0 || w.Ap[i] == w.Ap[i + 1]) continue;
            w.save_tmp[i] = pass.surely_fails(i) ? 1 : 0;
        }
        return true;
    });
}

}  // namespace

int initial_matching(Workspace &w, PhaseCounts &counts) {
    const int64_t n = w.n;
    const int column_threads = w.control ? w.control->threads_for(n) : 1;
    bool cancelled = false;
    w.finish_flag = minima_and_first_assignment(w, &cancelled);
    if (cancelled) return LUPREP_ERR_CANCELLED;
    counts.matched_first_assignment = w.finish_flag;
    if (w.finish_flag == n) return LUPREP_OK;

    // Second pass: every row starts with its cursor at its first entry, and every row the
    // first assignment matched has least reduced cost 0.0 (the others are written before read).
    for_parts(column_threads, n, [&](int64_t begin, int64_t end, int) {
        std::memcpy(w.rowptr_tmp + begin, w.Ap + begin, (size_t)(end - begin) * sizeof(int64_t));
        std::fill(w.row_scale_value + begin, w.row_scale_value + end, 0.0);
    });
    const SecondPass pass(w);
    // In blocks of rows: the rows of a block are tried first on several threads when, in the
    // block before, at least half of the rows the pass met failed (the first block always),
    // since only the failures are settled ahead; the rule reads the input only.
    const int64_t *const fails = w.save_tmp;  // 1: the row's try surely fails
    bool try_first = column_threads > 1 && forced_tries.load(std::memory_order_relaxed) != 0;
    int64_t block_rows = kFirstBlockRows;
    for (int64_t block = 0; block < n && w.finish_flag != n; block += block_rows) {
        if (block > 0) block_rows = std::min(2 * block_rows, kLastBlockRows);
        const int64_t block_end = std::min(n, block + block_rows);
        const bool tried = try_first;
        if (tried) first_tries(w, pass, column_threads, block, block_end);
        int64_t met = 0, failed = 0;
        for (int64_t i = block; i < block_end && w.finish_flag != n; ++i) {
            if (w.row_perm[i] >= 0 || w.Ap[i] == w.Ap[i + 1]) continue;  // (empty: accepted)
            ++met;
            if (!(tried && fails[i] == 1) && pass.second_chance(i)) {
                ++w.finish_flag;
            } else {
                ++failed;
            }
            if (w.control && w.control->poll(LUPREP_PHASE_INITIAL_MATCHING, w.finish_flag, n)) {
                return LUPREP_ERR_CANCELLED;
            }
        }
        try_first = column_threads > 1 && 2 * failed >= met;
        const int forced = forced_tries.load(std::memory_order_relaxed);
        if (forced >= 0) try_first = column_threads > 1 && forced == 1;
    }
    counts.matched_second_pass = w.finish_flag - counts.matched_first_assignment;
    // The augmenting-path search builds its own state (distances unknown, no column queued)
    // from the matching and the duals: nothing to hand over in row_scale_value or save_tmp.
    return LUPREP_OK;
}

void force_second_pass_tries(int tries) {
    forced_tries.store(tries == 0 || tries == 1 ? tries : -1, std::memory_order_relaxed);
}

}  // namespace luprep::detail
