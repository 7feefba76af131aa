// Working state of one static pivoting call, shared by its phases (internal).
#ifndef LUPREP_PREPROCESS_WORKSPACE_H
#define LUPREP_PREPROCESS_WORKSPACE_H

#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "base/run_control.h"

namespace luprep::detail {

struct MemoryPlan;

constexpr int64_t kNone = -1;                    // no row / no column / no position
constexpr double kInfinity = DBL_MAX;            // an infinite cost or distance
constexpr double kStoredZeroCost = DBL_MAX / 5;  // cost of an explicitly stored zero

// Where and how the column minima are found (column_minima.h, which describes each way); the
// driver picks one per call before the arrays are allocated.
enum class MinimaWay {
    wide,                 // after the transform, in row order (64-bit search state)
    threaded_words,       // in the initial matching, on several threads, on packed words
    in_transform,          // inside the cost transform, on its threads (at most 4), merged
    in_transform_records,  // inside the cost transform on one thread, in records in queue
    in_transform_shared    // inside the cost transform on all its threads, in shared records
};

// Notation used by every phase: n = order, Ap/Ai = row pointers and column indices, cost(j) =
// fabs_value[j] after the cost transform, u(c) = col_scale_value[c] = dual of column c, and the
// reduced cost of entry j is cost(j) - u(Ai[j]).
//
// What each working array holds, phase by phase. The memory plan (memory_plan.h) takes them all
// before the first phase; only the arrays with a start value are filled when the call starts;
// every other array is written by a phase before that phase reads it. "-" = nothing that a
// later phase reads; "rec" = held by the search's column records, written back when it ends.
//
// clang-format off
// | array           | start     | costs        | initial matching     | search        | final       |
// |-----------------|-----------|--------------|----------------------|---------------|-------------|
// | col_perm        |           | (words, 2)   | cheapest row, then   | rec; holds    | iperm       |
// |                 |           |              | matched row (kNone)  | heap keys     |             |
// | row_perm        | kNone     | (words, 2)   | matched position     | same          | perm        |
// | col_scale_value | kInfinity | (minima, 2)  | column minima = u    | rec (u);      | col_scale   |
// |                 |           |              |                      | memory holds  |             |
// |                 |           |              |                      | matched costs |             |
// | row_scale_value |           | (minima, 2)  | least reduced cost   | memory holds  | row dual,   |
// |                 |           |              | (second pass only)   | matched       | row_scale   |
// |                 |           |              |                      | ranges/queue  |             |
// | queue           |           | (words, 2),  | (position, row)      | the four:     | -           |
// |                 |           | (records, 3) | words of the minima  | their memory  |             |
// | ans_queue       |           | (words, 2),  |                      | holds the     | unmatched   |
// |                 |           | (records, 3) |                      | column        | columns     |
// | rowptr_tmp      |           | (minima, 2)  | second-pass cursors  | records       | -           |
// | save_tmp        |           | (minima, 2), | cheapest position    |               | -           |
// |                 |           | long-row     | (64-bit minima only) |               |             |
// |                 |           | marker       |                      |               |             |
// | fabs_value      |           | magnitudes,  | cost                 | cost          | cost, then  |
// |                 |           | logs, costs  |                      |               | shifted (1) |
// | max_value       |           | log of row   |                      |               | log of row  |
// |                 |           | maxima       |                      |               | maxima, (1) |
// clang-format on
// (1) Only when the factors need the shift of factor_range.h: the shifted column and row
// factors, before they are copied into col_scale_value and row_scale_value; when the shift per
// component follows, the block holds its views instead (memory_plan.h).
// (2) Only with MinimaWay::in_transform: the minima and (position, row) words of the cost
// transform's first thread in col_scale_value and queue, of its second, third and fourth in
// row_scale_value and col_perm, rowptr_tmp and ans_queue, save_tmp and row_perm; the merge
// leaves them in the first thread's arrays and writes row_perm's start value back, before the
// long-row check takes save_tmp (column_minima.cpp, cost_transform.cpp).
// (3) Only with MinimaWay::in_transform_records or in_transform_shared: queue is 2 n words
// long, ans_queue its second half, and they hold one record of minimum and word per column
// (col_scale_value then keeps its start value only in these records). The first assignment
// moves the minima into col_scale_value.
// The search's views, their sizes and the peak memory are in memory_plan.h.
struct Workspace {
    int64_t n = 0;
    int64_t nnz = 0;
    const int64_t *Ap = nullptr;
    const int64_t *Ai = nullptr;
    const double *Ax = nullptr;

    // Become the four outputs.
    int64_t *col_perm = nullptr;  // n: column -> matched row, kNone if free (iperm). During the
                                  // column minima: the row of the column's cheapest entry.
    int64_t *row_perm = nullptr;  // n: row -> position of its matched entry; column at the end
    double *col_scale_value = nullptr;  // n: column duals u, then the column factors. After the
                                        // column minima it holds a minimum per column.
    // n: per row the least reduced cost (initial matching), then the dual and the factor
    // (final phase); during the search its memory holds views of the search (memory_plan.h).
    double *row_scale_value = nullptr;

    // Released before returning; one block with the search's views (memory_plan.h).
    int64_t *rowptr_tmp = nullptr;  // n: minima words (2), then the second pass's row cursors
    int64_t *queue = nullptr;       // n (2 n, see (3)): the minima's (position, row) words
    int64_t *save_tmp = nullptr;    // n: column -> cheapest position (64-bit minima), long-row
                                    // marker of the cost transform
    int64_t *ans_queue = nullptr;   // n: minima words (2), then the final phase's unmatched columns
    double *fabs_value = nullptr;   // max(nnz, n): |a_j|, then cost(j)
    double *max_value = nullptr;    // n: log of the largest |a| of each row

    // Not a flag: the number of matched rows (the matching is complete when it equals n).
    int64_t finish_flag = 0;
    // How the column minima are found (column_minima.h).
    MinimaWay minima_way = MinimaWay::wide;
    // The memory plan of the call and its one block of working arrays (memory_plan.h):
    // block is what free() takes, block_start its first cache-line boundary.
    const MemoryPlan *plan = nullptr;
    void *block = nullptr;
    unsigned char *block_start = nullptr;
    // Rows without entries are accepted (luprep_options.accept_empty_rows): they take no part
    // in the cost transform or the initial matching, and their searches find no path.
    bool accept_empty_rows = false;
    // When the matrix is a copy whose all-zero rows were emptied: the row pointers of the
    // caller's matrix, so that a reported position is the caller's (cost_transform.cpp).
    const int64_t *reported_Ap = nullptr;

    // Options, progress and cancellation of the call; the phases poll it from their loops and
    // stop early when it reports a cancellation.
    RunControl *control = nullptr;
};

// Whether the cost transform keeps each column's minimum and word side by side in queue, which
// is then 2 n words long and holds ans_queue as its second half.
inline bool minima_in_records(const Workspace &w) {
    return w.minima_way == MinimaWay::in_transform_records ||
           w.minima_way == MinimaWay::in_transform_shared;
}

// Counts of what the matching phases did, for the statistics record.
struct PhaseCounts {
    int64_t matched_first_assignment = 0;
    int64_t matched_second_pass = 0;
    int64_t matched_by_search = 0;
    int64_t searches = 0;
    int64_t failed_searches = 0;
    int64_t finished_columns = 0;
};

// ---- the phases, in the order the driver runs them ----

// Checks the pointer arguments and n; fills *error (may be null) and returns a luprep_status.
int check_arguments(const int64_t *Ap, int64_t n, bool outputs_present, luprep_error *error);
// Rows must be non-empty (unless accept_empty) and Ap must not decrease; the first offending
// row is reported.
int check_row_pointers(const int64_t *Ap, int64_t n, int threads, bool accept_empty,
                       luprep_error *error);
// How the ends of the row pointers are checked. The solver's process-ending entry points rely on
// the record as they always have (the rows are read from Ap[0] to Ap[n], wherever those lie in
// 0 .. nnz); the status-returning ones hold it to its definition, Ap[0] = 0 and Ap[n] = nnz,
// since entries outside that range would be silently ignored.
enum class RowPointerEnds { within_entries, exact };
// nnz >= 0, Ap[0] >= 0, Ap[n] <= nnz (both exact with RowPointerEnds::exact), and entry arrays
// present when there are entries.
int check_extents(const Workspace &w, RowPointerEnds ends, luprep_error *error);
// fabs_value = costs, max_value = logs of the row maxima, and the column minima with
// MinimaWay::in_transform and in_transform_records; rejects all-zero rows and bad entries.
int transform_costs(Workspace &w, luprep_error *error);
// Column minima (unless the cost transform found them), first assignment, second pass; sets
// finish_flag. Returns LUPREP_OK or
// LUPREP_ERR_CANCELLED (*error is left to the caller).
int initial_matching(Workspace &w, PhaseCounts &counts);
// Tests: on several threads, make the second pass try the rows of every block ahead (1) or of
// none (0), or -1 to follow the rule from the input again. Process-wide.
void force_second_pass_tries(int tries);
// One shortest-augmenting-path search from every row still unmatched, on the memory the plan
// made for it. Returns LUPREP_OK, or LUPREP_ERR_CANCELLED when the call was cancelled through
// w.control (the matching is then unfinished and must be dropped; the caller reports it).
int augmenting_paths(Workspace &w, PhaseCounts &counts);
// Whether the search can keep its state in 32-bit indices.
bool packed_search_fits(int64_t n, int64_t nnz);
// Turns matching and duals into perm, iperm, row_scale, col_scale.
void final_phase(Workspace &w);

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_WORKSPACE_H
