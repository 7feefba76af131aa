// Maximum matching of a pattern: the diagonal when it is full; else a greedy start with
// Hopcroft and Karp's phases (SIAM J. Comput. 2(4), 1973) on a budget of a few passes over the
// entries, and past the budget Karp and Sipser's start (Proc. 22nd FOCS, 1981: the degree-one
// rule, with a greedy choice where it gives nothing) with the phases to finish. The starts and
// the budget cost O(nnz + m + n) and only shorten the phases' work; the phases alone bound the
// whole: O(nnz sqrt(m + n)).
//
// A phase runs one breadth-first search from all unmatched rows at once. Rows are layered by
// their distance: an unmatched row has layer 0, and the row matched to a column that a row of
// layer k reaches has layer k + 1. The search stops at the first layer L from which a row
// reaches an unmatched column: L + 1 is the length, in rows, of a shortest augmenting path.
// Then a depth-first walk from each unmatched row in increasing order follows only edges from
// layer k to layer k + 1 and ends at an unmatched column from layer L; each path found is
// flipped at once. Invariant of the walks: every row on the stack is a layer above the one
// below it; a row whose entries are used up, or that lies on a path already flipped, gets layer
// "dead" and is never entered again in this phase; each row's next entry only moves forward, so
// a phase reads each entry at most twice (once in the search, once in the walks): O(nnz).
// A phase finds a maximal set of disjoint shortest augmenting paths, so the length of the
// shortest one grows with each phase, and after about 2 sqrt(min(m, n)) phases no path is left
// (Hopcroft and Karp's bound): O(nnz sqrt(m + n)) in all.
#include <algorithm>
#include <cstdint>

#include "preprocess/structure_internal.h"

namespace luprep::detail::structure {
namespace {

constexpr int64_t kDead = INT64_MAX;  // layer of a row not in this phase's layered graph

// The working arrays of the phases, of m elements each.
struct Phases {
    Array<int64_t> layer;  // layer of each row in this phase, kDead outside it
    Array<int64_t> queue;  // rows in the order the search reached them
    Array<int64_t> next;   // next entry of each row the walks will try
    Array<int64_t> rows;   // the walk's path: rows[0] unmatched, rows[t+1] = the row
    Array<int64_t> cols;   //   matched to cols[t], which rows[t] holds
};

// The start: Karp and Sipser's degree-one rule on the columns, then a greedy choice where the
// rule gives nothing. A free column that a single unmatched row holds is matched to that row
// (some maximum matching of what is left pairs them too, so the rule never costs a pair); when
// no such column is left, the next unmatched row in increasing order takes the first free
// column of its entries, and the rule runs again on what that leaves. Each column keeps the
// number and the exclusive-or of the unmatched rows holding it (a row counts once per entry),
// so a count of one names the row without a list of the column's rows. Every matched row's
// entries are read once more to take it out of its columns: O(nnz + m + n) in all. On layered
// and chain-like patterns (ladders, pipelines, banded Jacobians) the rule alone matches every
// row and no phase is needed.
//
// Word is the width of the count and the exclusive-or: 32 bits when the row indices and the
// entries fit (half the memory traffic), else 64; both give the same pairs.
template <typename Word>
class KarpSipser {
  public:
    // try_greedy: whether greedy_complete below may be tried (not when the caller knows the
    // greedy pass leaves a row unmatched).
    KarpSipser(const Pattern &A, int64_t *row_match, int64_t *col_match, bool try_greedy)
        : m_(A.m), n_(A.n), rp_(A.rp), ci_(A.ci), row_match_(row_match), col_match_(col_match),
          holders_((size_t)A.n, Holders{0, 0}), all_rows_free_(try_greedy) {}

    // Runs the start; returns the number of pairs it adds.
    int64_t run() {
        count_holders();
        for (int64_t c = 0; c < n_; ++c) {
            if (col_match_[c] == kUnmatched && holders_[(size_t)c].count == 1) ready_.push_back(c);
        }
        if (ready_.empty() && greedy_complete()) return m_;
        int64_t added = 0;
        for (int64_t next_row = 0;;) {  // rows below next_row are matched or hold no free column
            int64_t i = kUnmatched, c = kUnmatched;
            if (!ready_.empty()) {  // the degree-one rule first
                c = ready_.back();
                ready_.pop_back();
                if (col_match_[c] != kUnmatched || holders_[(size_t)c].count != 1) continue;
                i = (int64_t)holders_[(size_t)c].rows_xor;
            } else {
                i = next_row_with_free_column(next_row, &c);
                if (i == kUnmatched) break;  // every row tried
                next_row = i + 1;
            }
            take(i, c);
            ++added;
        }
        return added;
    }

  private:
    struct Holders {
        Word count;     // unmatched rows holding the column (with repeats)
        Word rows_xor;  // their exclusive-or
    };

    // When no column has a single holder the rule has nothing to start from. On a pattern with
    // no row matched yet and m <= n, a greedy pass (each row in increasing order takes the
    // first free column of its entries) is tried first: when every row finds one, that is a
    // matching of size m, a maximum one, found without the bookkeeping of the holders; at the
    // first row that finds none the pass is undone and the start proper runs. On grids and
    // other patterns whose rows hold their own neighbourhood the pass matches every row.
    bool greedy_complete() {
        if (m_ > n_ || !all_rows_free_) return false;
        for (int64_t i = 0; i < m_; ++i) {
            for (int64_t q = rp_[i], end = rp_[i + 1]; q < end; ++q) {
                if (col_match_[ci_[q]] != kUnmatched) continue;
                row_match_[i] = ci_[q];
                col_match_[ci_[q]] = i;
                break;
            }
            if (row_match_[i] != kUnmatched) continue;
            for (int64_t r = 0; r < i; ++r) {  // undo rows 0 .. i-1
                col_match_[row_match_[r]] = kUnmatched;
                row_match_[r] = kUnmatched;
            }
            return false;
        }
        return true;
    }

    void count_holders() {
        Holders *const h = holders_.data();
        for (int64_t i = 0; i < m_; ++i) {
            if (row_match_[i] != kUnmatched) {
                all_rows_free_ = false;
                continue;
            }
            for (int64_t q = rp_[i], end = rp_[i + 1]; q < end; ++q) {
                Holders &x = h[ci_[q]];
                ++x.count;
                x.rows_xor ^= (Word)i;
            }
        }
    }

    // The first unmatched row from `from` on with a free column, that column in *c; or
    // kUnmatched when there is none.
    int64_t next_row_with_free_column(int64_t from, int64_t *c) const {
        for (int64_t i = from; i < m_; ++i) {
            if (row_match_[i] != kUnmatched) continue;
            for (int64_t q = rp_[i], end = rp_[i + 1]; q < end; ++q) {
                if (col_match_[ci_[q]] == kUnmatched) {
                    *c = ci_[q];
                    return i;
                }
            }
        }
        return kUnmatched;
    }

    // Pairs (i, c) and takes row i out of the holders of its columns; a free column left with
    // one holder becomes ready.
    void take(int64_t i, int64_t c) {
        row_match_[i] = c;
        col_match_[c] = i;
        Holders *const h = holders_.data();
        for (int64_t q = rp_[i], end = rp_[i + 1]; q < end; ++q) {
            const int64_t d = ci_[q];
            Holders &x = h[d];
            x.rows_xor ^= (Word)i;
            if (--x.count == 1 && col_match_[d] == kUnmatched) ready_.push_back(d);
        }
    }

    const int64_t m_, n_;
    const int64_t *const rp_, *const ci_;
    int64_t *const row_match_, *const col_match_;
    Array<Holders> holders_;     // n elements
    Array<int64_t> ready_;       // free columns that were left with one holder
    bool all_rows_free_;         // greedy_complete may run: no row was matched before
};

// The diagonal, when every row i < min(m, n) holds column i: then pairing each such row with
// its own column is a matching of size min(m, n), a maximum one. Reads the rows up to the
// first one without its diagonal entry (a single pass with no dependent loads when the
// diagonal is full, and stops early when it is not). Returns whether it matched.
bool match_diagonal(const Pattern &A, int64_t *row_match, int64_t *col_match) {
    const int64_t most = std::min(A.m, A.n);
    for (int64_t i = 0; i < most; ++i) {
        if (std::find(A.ci + A.rp[i], A.ci + A.rp[i + 1], i) == A.ci + A.rp[i + 1]) return false;
    }
    for (int64_t i = 0; i < most; ++i) row_match[i] = col_match[i] = i;
    return true;
}

// The greedy start: each row, in increasing order, takes the first free column of its entries.
// One pass over the entries with no dependence between rows but the columns taken. Returns the
// number of pairs.
int64_t greedy_assignment(const Pattern &A, int64_t *row_match, int64_t *col_match) {
    int64_t added = 0;
    for (int64_t i = 0; i < A.m; ++i) {
        for (int64_t q = A.rp[i], end = A.rp[i + 1]; q < end; ++q) {
            const int64_t c = A.ci[q];
            if (col_match[c] != kUnmatched) continue;
            row_match[i] = c;
            col_match[c] = i;
            ++added;
            break;
        }
    }
    return added;
}

// The start with the narrowest word that holds every row index and every column's count.
int64_t karp_sipser_start(const Pattern &A, int64_t *row_match, int64_t *col_match,
                          bool wide, bool try_greedy) {
    const int64_t entries = A.rp[A.m] - A.rp[0];
    if (!wide && A.m <= (int64_t)UINT32_MAX && entries <= (int64_t)UINT32_MAX)
        return KarpSipser<uint32_t>(A, row_match, col_match, try_greedy).run();
    return KarpSipser<uint64_t>(A, row_match, col_match, try_greedy).run();
}

// The breadth-first search of one phase. Returns the last layer L whose rows may end a path
// at an unmatched column, or kDead when no augmenting path exists. Leaves the rows it reached
// in w.queue[0 .. *reached-1] (the *roots unmatched rows first), their layers in w.layer and
// their next entries at their first; adds the entries it read to *entries_read.
int64_t layer_rows(const Pattern &A, const int64_t *col_match, const int64_t *row_match,
                   Phases &w, int64_t *roots, int64_t *reached, int64_t *entries_read) {
    int64_t tail = 0;
    for (int64_t i = 0; i < A.m; ++i) {
        if (row_match[i] != kUnmatched || A.rp[i] == A.rp[i + 1]) continue;
        w.layer[(size_t)i] = 0;
        w.next[(size_t)i] = A.rp[i];
        w.queue[(size_t)tail++] = i;
    }
    *roots = tail;
    int64_t last = kDead;
    for (int64_t head = 0; head < tail; ++head) {
        const int64_t r = w.queue[(size_t)head];
        const int64_t k = w.layer[(size_t)r];
        if (k >= last) break;  // rows of layer L are not expanded: their paths end here
        *entries_read += A.rp[r + 1] - A.rp[r];
        for (int64_t q = A.rp[r]; q < A.rp[r + 1]; ++q) {
            const int64_t owner = col_match[A.ci[q]];
            if (owner == kUnmatched) {
                last = k;  // the first layer that reaches an unmatched column
            } else if (w.layer[(size_t)owner] == kDead && last == kDead) {
                w.layer[(size_t)owner] = k + 1;
                w.next[(size_t)owner] = A.rp[owner];
                w.queue[(size_t)tail++] = owner;
            }
        }
    }
    *reached = tail;
    return last;
}

// The depth-first walk from the unmatched row `root` along the layers up to `last`; flips the
// path it finds. Returns whether it found one; adds the entries it read to *entries_read.
bool augment_from(const Pattern &A, int64_t root, int64_t last, int64_t *row_match,
                  int64_t *col_match, Phases &w, int64_t *entries_read) {
    int64_t top = 0;
    w.rows[0] = root;
    while (top >= 0) {
        const int64_t r = w.rows[(size_t)top];
        const int64_t k = w.layer[(size_t)r];
        const int64_t end = A.rp[r + 1];
        int64_t q = w.next[(size_t)r];
        int64_t found = kUnmatched, up = kUnmatched;  // an unmatched column; a row to climb to
        for (; q < end; ++q) {
            const int64_t c = A.ci[q];
            const int64_t owner = col_match[c];
            if (owner == kUnmatched) {
                if (k == last) {
                    found = c;
                    break;
                }
            } else if (k < last && w.layer[(size_t)owner] == k + 1) {
                up = owner;
                w.cols[(size_t)top] = c;
                break;
            }
        }
        *entries_read += q - w.next[(size_t)r];
        w.next[(size_t)r] = q < end ? q + 1 : q;
        if (found != kUnmatched) {  // flip rows[0 .. top] onto cols[0 .. top-1], found
            w.cols[(size_t)top] = found;
            for (int64_t t = 0; t <= top; ++t) {
                const int64_t row = w.rows[(size_t)t], col = w.cols[(size_t)t];
                row_match[row] = col;
                col_match[col] = row;
                w.layer[(size_t)row] = kDead;  // the paths of one phase stay disjoint
            }
            return true;
        }
        if (up != kUnmatched) {
            w.rows[(size_t)++top] = up;
        } else {
            w.layer[(size_t)r] = kDead;  // no path through r in this phase
            --top;
        }
    }
    return false;
}

// Hopcroft and Karp's phases from a matching of `size` pairs until no augmenting path is left.
// Returns the size, or -1 when control cancelled the call. With a budget (>= 0), the phases
// give up and return kOverBudget, leaving a valid matching, as soon as the entries read by
// their searches and walks exceed the budget.
constexpr int64_t kNoBudget = -1;
constexpr int64_t kOverBudget = -2;

int64_t augment_to_maximum(const Pattern &A, int64_t *row_match, int64_t *col_match,
                           int64_t size, RunControl &control, int64_t budget = kNoBudget) {
    const int64_t m = A.m, most = std::min(A.m, A.n);
    if (control.checkpoint(LUPREP_PHASE_MATCHING, size, most)) return -1;
    // ---- Hopcroft-Karp phases ----
    Phases w;
    if (size < most) {
        w.layer.assign((size_t)m, kDead);
        w.queue.resize((size_t)m);
        w.next.resize((size_t)m);
        w.rows.resize((size_t)m);
        w.cols.resize((size_t)m);
    }
    int64_t entries_read = 0;
    while (size < most) {
        int64_t roots = 0, reached = 0;
        const int64_t last =
            layer_rows(A, col_match, row_match, w, &roots, &reached, &entries_read);
        if (budget >= 0 && entries_read > budget) return kOverBudget;
        if (last == kDead) break;  // no augmenting path: the matching is maximum
        for (int64_t t = 0; t < roots; ++t) {
            const int64_t root = w.queue[(size_t)t];
            if (augment_from(A, root, last, row_match, col_match, w, &entries_read)) ++size;
            if (budget >= 0 && entries_read > budget) return kOverBudget;
            if (control.poll(LUPREP_PHASE_MATCHING, size, most)) return -1;
        }
        for (int64_t t = 0; t < reached; ++t) w.layer[(size_t)w.queue[(size_t)t]] = kDead;
        if (control.checkpoint(LUPREP_PHASE_MATCHING, size, most)) return -1;
    }
    return size;
}

}  // namespace

int64_t maximum_matching(const Pattern &A, int64_t *row_match, int64_t *col_match,
                         RunControl &control, int64_t greedy_passes) {
    const int64_t most = std::min(A.m, A.n);
    std::fill(row_match, row_match + A.m, kUnmatched);
    std::fill(col_match, col_match + A.n, kUnmatched);
    if (match_diagonal(A, row_match, col_match))
        return augment_to_maximum(A, row_match, col_match, most, control);
    // ---- the greedy start, and the phases on a budget where it left many rows free ----
    int64_t size = greedy_assignment(A, row_match, col_match);
    if (size < most) {
        const int64_t entries = A.rp[A.m] - A.rp[0];
        int64_t passes = greedy_passes;
        if (passes == kGreedyPassesByRule)
            passes = (most - size) * kManyFreeRows >= most ? kGreedyPhasesPasses : INT64_MAX;
        const int64_t budget = passes <= (INT64_MAX - A.m) / std::max<int64_t>(entries, 1)
                                   ? passes * entries + A.m
                                   : kNoBudget;
        size = augment_to_maximum(A, row_match, col_match, size, control, budget);
        if (size != kOverBudget) return size;
        // ---- over budget: Karp and Sipser's start from nothing, then the phases ----
        std::fill(row_match, row_match + A.m, kUnmatched);
        std::fill(col_match, col_match + A.n, kUnmatched);
        size = karp_sipser_start(A, row_match, col_match, control.index_width() == 64, false);
    }
    return augment_to_maximum(A, row_match, col_match, size, control);
}

int64_t extend_matching(const Pattern &A, int64_t *row_match, int64_t *col_match,
                        RunControl &control) {
    const int64_t m = A.m, n = A.n;
    int64_t size = 0;
    for (int64_t i = 0; i < m; ++i) {  // keep the pairs that lie on the pattern and agree
        const int64_t c = row_match[i];
        if (c == kUnmatched) continue;
        bool valid = c >= 0 && c < n && col_match[c] == i;
        if (valid) valid = std::find(A.ci + A.rp[i], A.ci + A.rp[i + 1], c) != A.ci + A.rp[i + 1];
        if (valid) {
            ++size;
        } else {
            row_match[i] = kUnmatched;
        }
    }
    for (int64_t c = 0; c < n; ++c) {
        const int64_t i = col_match[c];
        if (i != kUnmatched && (i < 0 || i >= m || row_match[i] != c)) col_match[c] = kUnmatched;
    }
    if (size < std::min(m, n))
        size += karp_sipser_start(A, row_match, col_match, control.index_width() == 64, true);
    return augment_to_maximum(A, row_match, col_match, size, control);
}

}  // namespace luprep::detail::structure
