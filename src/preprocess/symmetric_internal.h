// The steps of the symmetric form (internal): the symmetry check, the factors and the pivots,
// each on the outputs of static pivoting.
#ifndef LUPREP_PREPROCESS_SYMMETRIC_INTERNAL_H
#define LUPREP_PREPROCESS_SYMMETRIC_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

#include <luprep/matrix.h>

#include "base/run_control.h"
#include "preprocess/phase_parallel.h"

namespace luprep::detail {

// The first stored entry, in storage order, whose mirror is missing or differs in magnitude.
struct SymmetryDefect {
    int64_t row = -1;
    int64_t col = -1;
    int64_t position = -1;
    double value = std::numeric_limits<double>::quiet_NaN();
    double mirror = std::numeric_limits<double>::quiet_NaN();  // NaN: mirror not stored
    // With LUPREP_ERR_OUT_OF_MEMORY: what could not be allocated, and its size.
    const char *failed_array = nullptr;
    int64_t failed_bytes = 0;
};

// The rows of S cut into chunks of about kEntries stored entries, which threads take in turn
// (whichever is free next), so that a thread the machine delays holds up no more than one
// chunk. Rows are non-empty, so the row pointers increase strictly and chunk count() ends at n.
class RowChunks {
   public:
    static constexpr int64_t kEntries = 16384;

    explicit RowChunks(const CSRMatrix &S)
        : S_(S),
          count_(std::max<int64_t>(1, (S.row_pointers[S.num_row] - S.row_pointers[0]) / kEntries)) {
    }
    int64_t count() const { return count_; }
    // The next chunk nobody has taken (count() when all are taken); any thread may call it.
    int64_t take() { return next_++; }
    // Rows of chunk k: first_row(k) .. first_row(k + 1) - 1.
    int64_t first_row(int64_t k) const {
        return row_part_begin(S_.row_pointers, S_.num_row, (int)count_, (int)k);
    }

   private:
    const CSRMatrix &S_;
    int64_t count_;
    std::atomic<int64_t> next_{0};
};

// What the probe found: S is symmetric (pattern and magnitudes), and whether it stores a zero.
struct ProbeOutcome {
    bool symmetric = false;
    bool stored_zero = false;
};

// The fast check: every entry above the diagonal looks up its mirror, in parallel over chunks of
// rows on `threads` threads, reading S only. Safe on any record, even one that static pivoting
// rejects (it then answers "not symmetric"). The calling thread polls control between its chunks
// (LUPREP_PHASE_FINAL, done 0, total -1); once the call is cancelled the probe gives up and
// answers "not symmetric" (control.cancelled() tells). "Not symmetric" is no verdict on its own
// (a long row whose columns do not increase can hide a mirror from its bisection):
// name_first_asymmetry decides.
ProbeOutcome probe_symmetry(const CSRMatrix &S, int threads, RunControl &control);

// The exact check on S, which static pivoting has accepted (columns in range, no column twice
// in a row, non-empty rows): the transpose of S by counting sort, against which each row is
// checked in storage order. Returns LUPREP_OK, LUPREP_ERR_NOT_SYMMETRIC with *defect the first
// offending entry, LUPREP_ERR_OUT_OF_MEMORY (with defect->failed_array and failed_bytes) or
// LUPREP_ERR_CANCELLED (polled through control).
// *stored_zero tells whether S stores a zero value.
int name_first_asymmetry(const CSRMatrix &S, RunControl &control, SymmetryDefect *defect,
                         bool *stored_zero);

// True when index i is matched both as a row and as a column.
inline bool index_matched(const int64_t *perm, const int64_t *iperm, int64_t i) {
    return perm[i] >= 0 && perm[iperm[i]] == i;
}

// scale[i] = d_i for every index (the rules of <luprep/symmetric.h>) from static pivoting's
// perm, iperm, row_scale and col_scale; `complete` when every row is matched, `stored_zero`
// when S stores a zero. The factors may overwrite row_scale (scale == row_scale): d_i is
// written after r_i is read. Threads from control (the same bits for any count).
void symmetric_scale(const CSRMatrix &S, const int64_t *perm, const int64_t *iperm,
                     const double *row_scale, const double *col_scale, bool complete,
                     bool stored_zero, const RunControl &control, double *scale);

// Cuts the cycles and chains of the matching into pivots laid out in pivots[0 .. n-1] as
// <luprep/symmetric.h> describes; an odd cycle leaves as its 1x1 pivot the index with the
// largest scaled diagonal |d_i a_ii d_i| (scale = the factors d). Static pivoting's iperm is
// its scratch: it is overwritten. *num_1x1_zero_diagonal counts the 1x1 pivots whose a_ii is
// not stored or stored as 0.
void symmetric_pivots(const CSRMatrix &S, const double *scale, const int64_t *perm,
                      int64_t *iperm_then_partner, bool complete, int64_t *pivots,
                      int64_t *num_1x1, int64_t *num_2x2, int64_t *num_1x1_zero_diagonal);

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_SYMMETRIC_INTERNAL_H
