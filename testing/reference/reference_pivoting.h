// Test oracle: a plain, step-by-step static pivoting (maximum-product matching with scaling) and
// its matching heap, written independently of the library so that the library's outputs can be
// compared with it bit for bit. Part of the internal support library, never of luprep.
//
// It trusts its input: square, every row non-empty with at least one nonzero value (unless
// empty rows are accepted), no column
// twice in a row, finite values, columns in 0 .. n-1, Ap[0] = 0 and Ap increasing.
#ifndef LUPREP_TESTING_REFERENCE_PIVOTING_H
#define LUPREP_TESTING_REFERENCE_PIVOTING_H

#include <cstdint>
#include <vector>

namespace reference {

// The four outputs, n elements each: perm (row -> column, -1 unmatched), iperm (column -> row,
// a permutation), row_scale, col_scale.
struct Pivoting {
    std::vector<int64_t> perm;
    std::vector<int64_t> iperm;
    std::vector<double> row_scale;
    std::vector<double> col_scale;
};

// What the phases did; for judging how much of the search a set of matrices exercised.
struct Counters {
    int64_t searches = 0;              // shortest-augmenting-path searches run
    int64_t failed_searches = 0;       // searches that found no path
    int64_t finished_columns = 0;      // columns finished, over all searches
    int64_t heap_inserts = 0;          // columns put into the heap
    int64_t heap_lowerings = 0;        // distance lowered for a column already in the heap
    int64_t heap_middle_removals = 0;  // heap columns moved to the waiting part from the middle
    int64_t raised_duals = 0;          // dual updates that raised a column dual
    int64_t short_paths = 0;           // rows matched by the initial matching's one-row detour
    int64_t shifted_factors = 0;       // calls whose factors were moved into the normal range
    int64_t unshiftable_factors = 0;   // calls whose moved factors were not all normal either
};

// Heap of columns in queue[0 .. *length-1] keyed by key[c]; place[c] is the slot of column c.
// A move climbs or descends at most `levels` levels.
void heap_move_up(int64_t col, int64_t levels, int64_t *queue, const double *key, int64_t *place);
void heap_remove_root(int64_t *length, int64_t levels, int64_t *queue, const double *key,
                      int64_t *place);
void heap_remove_at(int64_t loc_origin, int64_t *length, int64_t levels, int64_t *queue,
                    const double *key, int64_t *place);

// Static pivoting of the n x n matrix in compressed-row form (Ap, Ai, Ax). With
// accept_empty_rows, rows without entries or with only zeros are allowed: they take no part in
// the cost transform or the initial matching, and their searches find no path.
Pivoting static_pivoting(int64_t n, const int64_t *Ap, const int64_t *Ai, const double *Ax,
                         Counters *counters = nullptr, bool accept_empty_rows = false);

}  // namespace reference

#endif  // LUPREP_TESTING_REFERENCE_PIVOTING_H
