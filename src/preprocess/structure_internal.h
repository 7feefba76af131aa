// The structure module's steps (internal): the pattern they read, the maximum matching, the
// coarse and the fine Dulmage-Mendelsohn decomposition. Each step works on std::vector arrays
// (Array below); the entry points of structure.cpp turn std::bad_alloc into
// LUPREP_ERR_OUT_OF_MEMORY.
#ifndef LUPREP_PREPROCESS_STRUCTURE_INTERNAL_H
#define LUPREP_PREPROCESS_STRUCTURE_INTERNAL_H

#include <cstdint>
#include <vector>

#include <luprep/api.h>
#include <luprep/matrix.h>

#include "base/huge_pages.h"
#include "base/run_control.h"

namespace luprep::detail::structure {

constexpr int64_t kUnmatched = -1;  // row_match / col_match of a row or column left unmatched

// The module's working arrays: large ones are backed by huge pages where the kernel allows,
// which on arrays of millions of rows saves most of the cost of their first touch.
template <typename T>
using Array = std::vector<T, HugePageAllocator<T>>;

// The rows of an m x n pattern: row i holds the columns ci[rp[i] .. rp[i+1]-1] (rp[0] may be
// above 0). Either a view of the caller's arrays or of `copy_rp` / `copy_ci` below.
struct Pattern {
    int64_t m = 0, n = 0;
    const int64_t *rp = nullptr;  // length m + 1
    const int64_t *ci = nullptr;  // the column of each entry, in 0 .. n-1
    Array<int64_t> copy_rp, copy_ci;  // the nonzero entries only, with ignore_zeros
};

// Checks the record (null pointers, sizes, row pointers, column indices, values present when
// zeros are ignored) and fills *pattern: a view of A, or with ignore_zeros a copy of its
// nonzero entries. Returns LUPREP_OK or the status it also writes to *error.
int make_pattern(const CSRMatrix *A, bool ignore_zeros, int threads, Pattern *pattern,
                 luprep_error *error);

// The columns of the pattern (its transpose): column j holds the rows
// rows[cp[j] .. cp[j+1]-1] in increasing order. cp has n + 1 elements.
void transpose(const Pattern &A, Array<int64_t> &cp, Array<int64_t> &rows);

// Makes row_match (length m) and col_match (length n), written here, a maximum matching on
// the pattern of A: the diagonal when every row i < min(m, n) holds column i. Else a greedy
// start (each row in turn takes its first free column) and Hopcroft and Karp's phases; when
// the greedy pass left at least one row in kManyFreeRows of min(m, n) free, the phases run on
// a budget of kGreedyPhasesPasses times the entries read (plus m), and past it the matching
// starts again from Karp and Sipser's start and the phases finish it. greedy_passes other
// than kGreedyPassesByRule sets the budget whatever the greedy pass left (for the tests).
// Returns the size, or -1 when control cancelled the call.
//
// Why two starts: the greedy pass costs one read of the entries and leaves the phases little
// work on most patterns (circuits, grids, chains, nearly full diagonals), where the degree-one
// rule's bookkeeping costs more than it saves. On sparse random patterns it leaves a sixth of
// the rows free and the phases read the entries ten times and more, where the degree-one rule
// leaves almost nothing. The rule and the budget depend on the input alone, so the result is
// deterministic, and the first attempt costs O(nnz + m) at most.
constexpr int64_t kGreedyPassesByRule = -1;
constexpr int64_t kManyFreeRows = 8;
constexpr int64_t kGreedyPhasesPasses = 3;
int64_t maximum_matching(const Pattern &A, int64_t *row_match, int64_t *col_match,
                         RunControl &control, int64_t greedy_passes = kGreedyPassesByRule);

// The same from the matching handed in: its pairs that lie on the pattern and agree in both
// arrays are kept (the others dropped), and it is grown to a maximum one.
int64_t extend_matching(const Pattern &A, int64_t *row_match, int64_t *col_match,
                        RunControl &control);

// The part of the coarse decomposition a row or column belongs to.
enum Part : int8_t { kUnderdetermined = 0, kSquare = 1, kOverdetermined = 2 };

// Row and column parts of the coarse decomposition under a maximum matching.
struct CoarseParts {
    Array<int8_t> row_part;  // length m: a Part
    Array<int8_t> col_part;  // length n: a Part
};

// The coarse decomposition under a maximum matching of `size` pairs: alternating breadth-first
// searches from the unmatched columns (over the transpose, built only when there are any) and
// from the unmatched rows.
void coarse_decomposition(const Pattern &A, const int64_t *row_match, const int64_t *col_match,
                          int64_t size, CoarseParts &parts);

// The diagonal blocks of the square part: block[i] (length m) is the block of each row of the
// square part, numbered 0 .. count-1 in block upper triangular order; other rows keep -1.
// Returns the number of blocks, or -1 when control cancelled the call.
int64_t fine_decomposition(const Pattern &A, const int64_t *col_match, const CoarseParts &parts,
                           Array<int64_t> &block, RunControl &control);

}  // namespace luprep::detail::structure

#endif  // LUPREP_PREPROCESS_STRUCTURE_INTERNAL_H
