// Equilibration of a distributed matrix without gathering it: the iterated max-norm and 1-norm
// forms of luprep_equilibrate (Ruiz), every step's norms the very operations the single-process
// call makes, so that the factors are its bits for any number of processes.
//
// Ownership: a process owns the rows of its block and the columns with the same numbers; it
// keeps their factors. A step:
//   1. the column factors of all processes gathered (every process needs those of the columns
//      its rows touch);
//   2. the row norms: each row lies on one process, whose loop is the single-process loop;
//   3. the column norms, at each column's owner:
//        max-norm: each process's maxima over its rows, combined by a maximum (exact in any
//        order: MPI's reduce-scatter);
//        1-norm:   <luprep/scaling.h> fixes the sum as chunks of LUPREP_SCALING_SUM_ROWS rows,
//        each summed from 0 in row order, the chunk sums added in chunk order. A process sums the
//        chunks inside its rows; a chunk cut by a block boundary is continued by the next
//        process from the partial sums the previous one sends it (its carry), and its sum is
//        given by the last process holding part of it. The chunk sums travel to the columns'
//        owners, in order of the first rows of their senders and, per sender, by column and
//        chunk, so that each owner adds every column's chunk sums in chunk order;
//   4. the deviation, a maximum (NaN winning), agreed by all;
// and the step's factors replace the old ones unless the deviation reached tol or the steps ran
// out, or the range rule on the bounds of all processes' next factors says that no shift could
// bring them back into the normal range, exactly as in the single-process loop. Then the range
// rule on the factors kept, with the same global bounds.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <luprep/mpi.h>
#include <luprep/scaling.h>

#include "base/run_control.h"
#include "blocks.h"
#include "preprocess/scaling_internal.h"
#include "collective.h"

namespace luprep::mpi {
namespace {

constexpr int kChunkShift = __builtin_ctz(LUPREP_SCALING_SUM_ROWS);
static_assert((LUPREP_SCALING_SUM_ROWS & (LUPREP_SCALING_SUM_ROWS - 1)) == 0,
              "the chunk of the column sums is a power of two");
constexpr double kTiniest = std::numeric_limits<double>::denorm_min();
constexpr int kTagCarry = 21;

// ---- the parameters this face takes ----

struct Plan {
    int norm = LUPREP_NORM_MAX;
    int max_steps = LUPREP_SCALING_DEFAULT_MAX_STEPS;
    double tol = LUPREP_SCALING_DEFAULT_TOL;
};

// The fields of *params its size covers, as luprep_equilibrate reads them; the forms this face
// does not compute are refused.
int resolve(const luprep_scaling_params *params, Plan *plan, luprep_error *error) {
    if (params == nullptr) return LUPREP_OK;
    luprep_scaling_params p{};
    const size_t size = params->size == 0 ? sizeof p : std::min(params->size, sizeof p);
    std::memcpy(&p, params, size);
    const auto invalid = [&](const char *what) {
        return error_set(error, LUPREP_ERR_INVALID_ARGUMENT, -1, -1, -1,
                         "invalid scaling parameters: %s", what);
    };
    if (p.norm != LUPREP_NORM_MAX && p.norm != LUPREP_NORM_ONE) return invalid("unknown norm");
    if (p.method != LUPREP_SCALING_ITERATED)
        return invalid("the distributed equilibration is the iterated form only");
    if (p.symmetric) return invalid("the distributed equilibration is unsymmetric only");
    if (p.start != LUPREP_START_NONE)
        return invalid("the distributed equilibration starts from r = c = 1 only");
    if (p.power_of_two) return invalid("factors rounded to powers of two are for the one pass only");
    if (p.max_steps < 0) return invalid("max_steps is negative");
    if (std::isnan(p.tol) || p.tol < 0) return invalid("tol is negative or NaN");
    plan->norm = p.norm;
    plan->max_steps = p.max_steps == 0 ? LUPREP_SCALING_DEFAULT_MAX_STEPS : p.max_steps;
    plan->tol = p.tol == 0 ? LUPREP_SCALING_DEFAULT_TOL : p.tol;
    return LUPREP_OK;
}

// ---- deviations: a maximum in which a NaN wins, as the single-process call combines them ----

inline void raise_deviation(double &dev, double norm) {
    const double d = std::fabs(1 - norm);
    if (!(d <= dev) && !std::isnan(dev)) dev = d;
}

inline double updated(double f, double norm, bool live, double &dev) {
    if (!live) return f;
    raise_deviation(dev, norm);
    return f / std::sqrt(norm);
}

// The deviation of all processes (a NaN anywhere makes it NaN).
double agreed_deviation(double dev, MPI_Comm comm) {
    double mine[2] = {std::isnan(dev) ? 1.0 : 0.0, std::isnan(dev) ? 0.0 : dev}, all[2];
    MPI_Allreduce(mine, all, 2, MPI_DOUBLE, MPI_MAX, comm);
    return all[0] > 0 ? std::numeric_limits<double>::quiet_NaN() : all[1];
}

// ---- the distributed matrix as this face sees it ----

struct Local {
    int64_t n = 0, first = 0, m = 0;  // order, first row, rows (and owned columns)
    const int64_t *Ap = nullptr;      // m + 1 positions (from Ap[0])
    const int64_t *Ai = nullptr;      // global columns
    const double *Ax = nullptr;
    const int64_t *slot = nullptr;    // per entry: the column's place in rank-ordered vectors
    std::vector<int64_t> slots;       // slot's storage when blocks are not in rank order
    std::vector<int> counts, displs;  // rows of each rank and their places in rank order
    int64_t own_slot = 0;             // place of this process's first column in rank order
    int prev = -1, next = -1;         // ranks holding rows first - 1 and first + m (-1: none)
    std::vector<int> by_first_row;    // ranks with rows, by their first row
};

// The checks of the entries, as luprep_equilibrate makes them: column in range, value finite,
// the first offender in storage order (here: the least global row). row_max receives the rows'
// largest magnitudes.
int check_entries(const Local &A, const Layout &layout, int rank, std::vector<double> &row_max,
                  MPI_Comm comm, luprep_error *error) {
    int status = LUPREP_OK;
    int64_t place = 0;
    const int64_t shift = layout.offset[(size_t)rank] - A.Ap[0];  // local to global positions
    for (int64_t i = 0; i < A.m && status == LUPREP_OK; ++i) {
        double largest = 0;
        for (int64_t p = A.Ap[i]; p < A.Ap[i + 1]; ++p) {
            const int64_t j = A.Ai[p];
            const double v = std::fabs(A.Ax[p]);
            const long row = (long)(A.first + i), pos = (long)(p + shift);
            if ((uint64_t)j >= (uint64_t)A.n) {
                status = error_set(error, LUPREP_ERR_COLUMN_INDEX, row, j, pos,
                                   "row %ld (counted from 0), position %ld: column index %ld is "
                                   "outside 0 .. %ld",
                                   row, pos, (long)j, (long)A.n - 1);
            } else if (!std::isfinite(A.Ax[p])) {
                status = error_set(error, LUPREP_ERR_NONFINITE_VALUE, row, j, pos,
                                   "row %ld, column %ld (counted from 0), position %ld: the "
                                   "value %g is not finite",
                                   row, (long)j, pos, A.Ax[p]);
            } else {
                if (v > largest) largest = v;
                continue;
            }
            if (error) error->values[0] = A.Ax[p];
            place = row;
            break;
        }
        row_max[(size_t)i] = largest;
    }
    return agree(comm, status, place, error);
}

// The places of the columns in rank-ordered vectors (what MPI's gathers and reduce-scatters
// use): the identity when the ranks hold their blocks in row order.
void place_columns(Local &A, const Layout &layout, int rank) {
    const int size = (int)layout.blocks.size();
    A.counts.resize((size_t)size);
    A.displs.resize((size_t)size);
    std::vector<int64_t> rank_first((size_t)size);
    int64_t at = 0;
    bool in_order = true;
    for (int r = 0; r < size; ++r) {
        const BlockInfo &b = layout.blocks[(size_t)r];
        A.counts[(size_t)r] = (int)b.num_rows;
        A.displs[(size_t)r] = (int)at;
        rank_first[(size_t)r] = at;
        if (b.num_rows > 0 && b.first_row != at) in_order = false;
        at += b.num_rows;
        if (b.num_rows > 0) A.by_first_row.push_back(r);
        if (b.num_rows > 0 && b.first_row + b.num_rows == A.first && A.m > 0) A.prev = r;
        if (b.num_rows > 0 && b.first_row == A.first + A.m && A.m > 0) A.next = r;
    }
    std::sort(A.by_first_row.begin(), A.by_first_row.end(), [&](int x, int y) {
        return layout.blocks[(size_t)x].first_row < layout.blocks[(size_t)y].first_row;
    });
    A.own_slot = rank_first[(size_t)rank];
    if (in_order) {
        A.slot = A.Ai;
        return;
    }
    // column j -> its owner's place: the owners by first row, searched once per entry
    std::vector<int64_t> firsts;
    for (int r : A.by_first_row) firsts.push_back(layout.blocks[(size_t)r].first_row);
    A.slots.resize((size_t)A.Ap[A.m]);  // by position, as the entries
    for (int64_t k = A.Ap[0]; k < A.Ap[A.m]; ++k) {
        const int64_t j = A.Ai[k];
        const size_t o = (size_t)(std::upper_bound(firsts.begin(), firsts.end(), j) -
                                  firsts.begin()) - 1;
        const int r = A.by_first_row[o];
        A.slots[(size_t)k] = rank_first[(size_t)r] + (j - layout.blocks[(size_t)r].first_row);
    }
    A.slot = A.slots.data();
}

// ---- the 1-norm's column sums ----

// This process's entries by column: for each column (global number) with entries, its entries in
// increasing row order (storage order within a row), as (local row, |a|).
struct Columns {
    std::vector<int64_t> cols;     // the columns that hold entries here, increasing
    std::vector<int64_t> ptr;      // cols.size() + 1
    std::vector<int64_t> row;      // local rows
    std::vector<double> magnitude;
};

void build_columns(const Local &A, Columns &C) {
    std::vector<int64_t> count((size_t)A.n + 1, 0);
    for (int64_t p = A.Ap[0]; p < A.Ap[A.m]; ++p) ++count[(size_t)A.Ai[p] + 1];
    for (int64_t j = 0; j < A.n; ++j)
        if (count[(size_t)j + 1] > 0) C.cols.push_back(j);
    C.ptr.assign(C.cols.size() + 1, 0);
    for (size_t k = 0; k < C.cols.size(); ++k) C.ptr[k + 1] = C.ptr[k] + count[(size_t)C.cols[k] + 1];
    std::vector<int64_t> cursor((size_t)A.n, 0);
    for (size_t k = 0; k < C.cols.size(); ++k) cursor[(size_t)C.cols[k]] = C.ptr[k];
    const int64_t nnz = A.Ap[A.m] - A.Ap[0];
    C.row.resize((size_t)nnz);
    C.magnitude.resize((size_t)nnz);
    for (int64_t i = 0; i < A.m; ++i)
        for (int64_t p = A.Ap[i]; p < A.Ap[i + 1]; ++p) {
            const int64_t at = cursor[(size_t)A.Ai[p]]++;
            C.row[(size_t)at] = i;
            C.magnitude[(size_t)at] = std::fabs(A.Ax[p]);
        }
}

// A chunk sum on its way: column (global) and the sum.
struct Part {
    int64_t col;
    double sum;
};

// Step 3 of the 1-norm: S_j of the owned columns into col_sum (m; 0 where no entry).
void one_norm_columns(const Local &A, const Columns &C, const double *r, MPI_Comm comm,
                      const std::vector<BlockInfo> &blocks, std::vector<double> &col_sum) {
    const int size = (int)blocks.size();
    const int64_t first_chunk = A.first >> kChunkShift;
    const int64_t last_chunk = A.m > 0 ? (A.first + A.m - 1) >> kChunkShift : -1;
    const bool carry_in = A.prev >= 0 && ((A.first - 1) >> kChunkShift) == first_chunk;
    const bool carry_out = A.next >= 0 && ((A.first + A.m) >> kChunkShift) == last_chunk;
    const size_t ncols = C.cols.size();
    // Per column: the sums of the chunks complete here, and the partial sums of a last chunk
    // that the next process continues.
    std::vector<Part> middle;  // column k's at middle_at[k] .. middle_at[k + 1] - 1
    std::vector<int64_t> middle_at(ncols + 1, 0);
    middle.reserve(C.row.size());
    std::vector<double> tail(ncols, 0.0);
    std::vector<char> has_tail(ncols, 0);
    std::vector<Part> carry;  // to send: partial sums of the last chunk
    for (size_t k = 0; k < ncols; ++k) {
        int64_t chunk = -1;
        double partial = 0;
        auto close = [&](int64_t c, double s) {  // chunk c of column k is complete here
            if (c == first_chunk && carry_in) {
                // summed again from the carry once it has come (continue_head)
            } else if (c == last_chunk && carry_out) {
                tail[k] = s, has_tail[k] = 1;
            } else {
                middle.push_back({C.cols[k], s});
            }
        };
        for (int64_t q = C.ptr[k]; q < C.ptr[k + 1]; ++q) {
            const int64_t i = C.row[(size_t)q], c = (A.first + i) >> kChunkShift;
            if (c != chunk) {
                if (chunk >= 0) close(chunk, partial);
                chunk = c;
                partial = 0;
            }
            partial += C.magnitude[(size_t)q] * r[i];
        }
        if (chunk >= 0) close(chunk, partial);
        middle_at[k + 1] = (int64_t)middle.size();
    }
    // The first chunk continues what the previous process summed of it; that must arrive first.
    std::vector<Part> received;
    auto take_carry = [&]() {
        if (!carry_in) return;
        MPI_Status st;
        MPI_Probe(A.prev, kTagCarry, comm, &st);
        int bytes = 0;
        MPI_Get_count(&st, MPI_BYTE, &bytes);
        received.resize((size_t)bytes / sizeof(Part));
        MPI_Recv(received.data(), bytes, MPI_BYTE, A.prev, kTagCarry, comm, MPI_STATUS_IGNORE);
    };
    // head sums restarted from the carry: sum = ((carry + a_1) + a_2) ..., in row order
    std::vector<double> first_sum(ncols, 0.0);
    std::vector<char> has_first(ncols, 0);
    std::vector<Part> forwarded;  // carried columns without entries here, when passing them on
    auto continue_head = [&]() {
        size_t g = 0;
        for (size_t k = 0; k < ncols; ++k) {
            while (g < received.size() && received[g].col < C.cols[k]) {
                forwarded.push_back(received[g]);
                ++g;
            }
            const bool carried = g < received.size() && received[g].col == C.cols[k];
            double s = carried ? received[g].sum : 0;
            g += carried;
            bool any = carried;
            for (int64_t q = C.ptr[k]; q < C.ptr[k + 1]; ++q) {
                const int64_t i = C.row[(size_t)q];
                if (((A.first + i) >> kChunkShift) != first_chunk) break;
                s += C.magnitude[(size_t)q] * r[i];
                any = true;
            }
            first_sum[k] = s;
            has_first[k] = any;
        }
        for (; g < received.size(); ++g) forwarded.push_back(received[g]);
    };
    if (carry_out && first_chunk == last_chunk) {
        // The whole block is inside one chunk cut at both ends: continue, then pass on.
        take_carry();
        continue_head();
        std::vector<Part> pass;
        size_t g = 0;
        for (size_t k = 0; k < ncols; ++k) {
            while (g < forwarded.size() && forwarded[g].col < C.cols[k]) pass.push_back(forwarded[g++]);
            const double s = carry_in ? first_sum[k] : tail[k];
            const bool any = carry_in ? has_first[k] : has_tail[k];
            if (any) pass.push_back({C.cols[k], s});
        }
        for (; g < forwarded.size(); ++g) pass.push_back(forwarded[g]);
        MPI_Send(pass.data(), (int)(pass.size() * sizeof(Part)), MPI_BYTE, A.next, kTagCarry, comm);
        std::fill(has_first.begin(), has_first.end(), 0);
        forwarded.clear();
    } else {
        MPI_Request sent = MPI_REQUEST_NULL;
        if (carry_out) {
            for (size_t k = 0; k < ncols; ++k)
                if (has_tail[k]) carry.push_back({C.cols[k], tail[k]});
            MPI_Isend(carry.data(), (int)(carry.size() * sizeof(Part)), MPI_BYTE, A.next,
                      kTagCarry, comm, &sent);
        }
        take_carry();
        if (carry_in) continue_head();
        MPI_Wait(&sent, MPI_STATUS_IGNORE);
    }
    // The chunk sums to the columns' owners: per column, its chunks in order (the first chunk,
    // when it was continued here, then the complete ones); the carried columns without entries
    // here give their carried sum as the first chunk's.
    std::vector<int64_t> owner_first;
    std::vector<int> owner_rank;
    for (int r : A.by_first_row) {
        owner_first.push_back(blocks[(size_t)r].first_row);
        owner_rank.push_back(r);
    }
    auto owner = [&](int64_t j) {
        return owner_rank[(size_t)(std::upper_bound(owner_first.begin(), owner_first.end(), j) -
                                   owner_first.begin()) - 1];
    };
    std::vector<int64_t> count((size_t)size + 1, 0);
    auto each = [&](auto emit) {
        size_t g = 0;
        for (size_t k = 0; k < ncols; ++k) {
            while (g < forwarded.size() && forwarded[g].col < C.cols[k]) emit(forwarded[g++]);
            if (has_first[k]) emit(Part{C.cols[k], first_sum[k]});
            for (int64_t q = middle_at[k]; q < middle_at[k + 1]; ++q) emit(middle[(size_t)q]);
        }
        for (; g < forwarded.size(); ++g) emit(forwarded[g]);
    };
    each([&](const Part &p) { ++count[(size_t)owner(p.col) + 1]; });
    for (int r = 0; r < size; ++r) count[(size_t)r + 1] += count[(size_t)r];
    std::vector<Part> out((size_t)count[(size_t)size]);
    {
        std::vector<int64_t> cursor(count.begin(), count.end() - 1);
        each([&](const Part &p) { out[(size_t)cursor[(size_t)owner(p.col)]++] = p; });
    }
    std::vector<Part> got;
    std::vector<int64_t> from;
    exchange(out, count, comm, got, from);
    // Senders by first row hold the chunks in order: each column's sums arrive in chunk order.
    std::fill(col_sum.begin(), col_sum.end(), 0.0);
    for (int r : A.by_first_row)
        for (int64_t q = from[(size_t)r]; q < from[(size_t)r + 1]; ++q)
            col_sum[(size_t)(got[(size_t)q].col - A.first)] += got[(size_t)q].sum;
}

// ---- the iteration ----

struct Outcome {
    int steps = 0;
    bool converged = true;
    double deviation = 0;
    bool cancelled = false;
    detail::ScalingFault range_stop;  // as in the single-process outcome
};

// ---- the range rule, with bounds over all processes ----

// The bounds of the row factors here and of the owned column factors, agreed by all: the least
// low and the greatest high of every process.
void agreed_bounds(const std::vector<double> &r, const std::vector<double> &c, MPI_Comm comm,
                   detail::FactorBounds &rows, detail::FactorBounds &cols) {
    for (double f : r) rows.add(f);
    for (double f : c) cols.add(f);
    uint64_t b[4] = {rows.low, cols.low, ~rows.high, ~cols.high};  // all by a minimum
    MPI_Allreduce(MPI_IN_PLACE, b, 4, MPI_UINT64_T, MPI_MIN, comm);
    rows.low = b[0];
    cols.low = b[1];
    rows.high = ~b[2];
    cols.high = ~b[3];
}

bool normal(double f) { return std::fpclassify(f) == FP_NORMAL && f > 0; }

// The factor detail::first_abnormal names on the whole: the first that is not a positive normal
// double, rows first, by global index, with its value from its owner.
detail::ScalingFault first_abnormal_everywhere(const Local &A, const std::vector<double> &r,
                                               const std::vector<double> &c, MPI_Comm comm) {
    const int64_t none = INT64_MAX;
    int64_t first_bad[2] = {none, none};  // row, column
    for (int64_t i = 0; i < A.m && first_bad[0] == none; ++i)
        if (!normal(r[(size_t)i])) first_bad[0] = A.first + i;
    for (int64_t j = 0; j < A.m && first_bad[1] == none; ++j)
        if (!normal(c[(size_t)j])) first_bad[1] = A.first + j;
    MPI_Allreduce(MPI_IN_PLACE, first_bad, 2, MPI_INT64_T, MPI_MIN, comm);
    detail::ScalingFault f;
    if (first_bad[0] == none && first_bad[1] == none) return f;
    const bool row = first_bad[0] != none;
    const int64_t index = row ? first_bad[0] : first_bad[1];
    double value = 0;
    if (index >= A.first && index < A.first + A.m) value = (row ? r : c)[(size_t)(index - A.first)];
    MPI_Allreduce(MPI_IN_PLACE, &value, 1, MPI_DOUBLE, MPI_SUM, comm);  // one process adds it
    f.status = LUPREP_ERR_FACTOR_RANGE;
    f.row = row ? index : -1;
    f.col = row ? -1 : index;
    f.value = value;
    return f;
}

// Iterates from r = c = 1 (r: the rows here, c: the columns owned here).
void iterate(const Local &A, const Plan &plan, const std::vector<double> &row_max,
             const std::vector<unsigned char> &live, detail::RunControl &control, MPI_Comm comm,
             const std::vector<BlockInfo> &blocks, std::vector<double> &r, std::vector<double> &c,
             Outcome &outcome) {
    const int64_t m = A.m, n = A.n;
    std::vector<double> r_next((size_t)m), c_next((size_t)m), c_all((size_t)n);
    std::vector<double> col_local(plan.norm == LUPREP_NORM_MAX ? (size_t)n : 0);
    std::vector<double> col_norm((size_t)m);
    Columns C;
    if (plan.norm == LUPREP_NORM_ONE) build_columns(A, C);
    const int64_t *slot = A.slot;
    for (int step = 0;; ++step) {
        // ---- 1. every column factor ----
        MPI_Allgatherv(c.data(), (int)m, MPI_DOUBLE, c_all.data(), A.counts.data(),
                       A.displs.data(), MPI_DOUBLE, comm);
        double dev = 0;
        if (plan.norm == LUPREP_NORM_MAX) {
            // ---- 2, 3. row maxima; column maxima of this process's rows, combined ----
            std::fill(col_local.begin(), col_local.end(), 0.0);
            for (int64_t i = 0; i < m; ++i) {
                const double ri = r[(size_t)i];
                double largest = 0;
                for (int64_t p = A.Ap[i]; p < A.Ap[i + 1]; ++p) {
                    const double v = std::fabs(A.Ax[p]);
                    double u = v * c_all[(size_t)slot[p]], w = v * ri;
                    if (u == 0 && v != 0) u = kTiniest;
                    if (w == 0 && v != 0) w = kTiniest;
                    if (u > largest) largest = u;
                    double &s = col_local[(size_t)slot[p]];
                    if (w > s) s = w;
                }
                r_next[(size_t)i] = updated(ri, ri * largest, row_max[(size_t)i] > 0, dev);
            }
            MPI_Reduce_scatter(col_local.data(), col_norm.data(), A.counts.data(), MPI_DOUBLE,
                               MPI_MAX, comm);
        } else {
            // ---- 2, 3. row sums in storage order; the chunked column sums ----
            for (int64_t i = 0; i < m; ++i) {
                double sum = 0;
                for (int64_t p = A.Ap[i]; p < A.Ap[i + 1]; ++p)
                    sum += std::fabs(A.Ax[p]) * c_all[(size_t)slot[p]];
                r_next[(size_t)i] =
                    updated(r[(size_t)i], r[(size_t)i] * sum, row_max[(size_t)i] > 0, dev);
            }
            one_norm_columns(A, C, r.data(), comm, blocks, col_norm);
        }
        for (int64_t j = 0; j < m; ++j)
            c_next[(size_t)j] = updated(c[(size_t)j], c[(size_t)j] * col_norm[(size_t)j],
                                        live[(size_t)j] != 0, dev);
        // ---- 4. the deviation of all ----
        dev = agreed_deviation(dev, comm);
        outcome.steps = step;
        outcome.deviation = dev;
        if (dev <= plan.tol || step == plan.max_steps) break;
        // ---- 5. the next factors within the range rule's reach, or the stop ----
        detail::FactorBounds rows, cols;
        agreed_bounds(r_next, c_next, comm, rows, cols);
        int shift;
        if (!detail::range_rule_shift(rows, &cols, &shift)) {
            outcome.range_stop = first_abnormal_everywhere(A, r_next, c_next, comm);
            break;
        }
        std::swap(r, r_next);
        std::swap(c, c_next);
        int stop = control.checkpoint(LUPREP_PHASE_SCALING, step + 1, plan.max_steps) ? 1 : 0;
        MPI_Allreduce(MPI_IN_PLACE, &stop, 1, MPI_INT, MPI_MAX, comm);
        if (stop) {
            outcome.cancelled = true;
            return;
        }
    }
    outcome.converged = outcome.deviation <= plan.tol;
}

// The single-process rule of <luprep/scaling.h> on the distributed factors, from the bounds of
// all processes: the shift applied, or LUPREP_ERR_FACTOR_RANGE naming the first factor that is
// not normal.
int keep_factors_normal(const Local &A, std::vector<double> &r, std::vector<double> &c,
                        int *shift, MPI_Comm comm, luprep_error *error) {
    detail::FactorBounds rows, cols;
    agreed_bounds(r, c, comm, rows, cols);
    if (!detail::range_rule_shift(rows, &cols, shift))
        return detail::report_factor_range(first_abnormal_everywhere(A, r, c, comm), error);
    if (*shift != 0) {
        for (double &f : r) f = std::ldexp(f, *shift);
        for (double &f : c) f = std::ldexp(f, -*shift);
    }
    return LUPREP_OK;
}

int equilibrate(const luprep_mpi_block *block, const luprep_scaling_params *params,
                const luprep_options *options, MPI_Comm caller, luprep_mpi_scaling_result *result,
                luprep_error *error) {
    PrivateComm pc(caller);
    const MPI_Comm comm = pc.get();
    const int rank = pc.rank();
    // ---- check inputs: the parameters (alike everywhere), the layout, the entries ----
    Plan plan;
    int local = result == nullptr ? error_set(error, LUPREP_ERR_NULL_ARGUMENT, -1, -1, -1,
                                              "process %d passed a null result", rank)
                                  : resolve(params, &plan, error);
    int status = agree(comm, local, rank, error);
    if (status != LUPREP_OK) return status;
    Layout layout;
    status = learn_layout(block, LUPREP_OK, comm, &layout, error);
    if (status != LUPREP_OK) return status;
    Local A;
    A.n = layout.n;
    A.first = layout.blocks[(size_t)rank].first_row;
    A.m = layout.blocks[(size_t)rank].num_rows;
    static const int64_t kNoEntries[1] = {0};
    A.Ap = A.m > 0 ? block->row_pointers : kNoEntries;
    A.Ai = block->col_indices;
    A.Ax = block->values;
    std::vector<double> row_max((size_t)A.m);
    status = check_entries(A, layout, rank, row_max, comm, error);
    if (status != LUPREP_OK) return status;
    place_columns(A, layout, rank);
    // ---- live columns (a nonzero entry anywhere), owned ones ----
    std::vector<unsigned char> marks((size_t)A.n, 0), live((size_t)A.m, 0);
    for (int64_t p = A.Ap[0]; p < A.Ap[A.m]; ++p)
        if (A.Ax[p] != 0) marks[(size_t)A.slot[p]] = 1;
    MPI_Reduce_scatter(marks.data(), live.data(), A.counts.data(), MPI_UNSIGNED_CHAR, MPI_MAX,
                       comm);
    std::vector<unsigned char>().swap(marks);
    // ---- iterate ----
    detail::RunControl control(options);
    std::vector<double> r((size_t)A.m, 1.0), c((size_t)A.m, 1.0);
    Outcome outcome;
    iterate(A, plan, row_max, live, control, comm, layout.blocks, r, c, outcome);
    if (outcome.cancelled)
        return error_set(error, LUPREP_ERR_CANCELLED, -1, -1, -1,
                         "scaling cancelled by the progress callback");
    int64_t empty[2] = {0, 0};
    for (double x : row_max) empty[0] += x == 0;
    for (unsigned char x : live) empty[1] += x == 0;
    MPI_Allreduce(MPI_IN_PLACE, empty, 2, MPI_INT64_T, MPI_SUM, comm);
    // ---- factors in the double range ----
    int shift = 0;
    status = keep_factors_normal(A, r, c, &shift, comm, error);
    if (status != LUPREP_OK) return status;
    // ---- hand over ----
    const size_t bytes = (size_t)(A.m > 0 ? A.m : 1) * sizeof(double);
    result->row_scale = static_cast<double *>(std::malloc(bytes));
    result->col_scale = static_cast<double *>(std::malloc(bytes));
    local = result->row_scale && result->col_scale
                ? LUPREP_OK
                : error_set(error, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1,
                            "process %d is out of memory for its factors", rank);
    status = agree(comm, local, rank, error);
    if (status != LUPREP_OK) return status;
    if (A.m > 0) {
        std::memcpy(result->row_scale, r.data(), (size_t)A.m * sizeof(double));
        std::memcpy(result->col_scale, c.data(), (size_t)A.m * sizeof(double));
    }
    result->n = A.n;
    result->first = A.first;
    result->count = A.m;
    result->steps = outcome.steps;
    result->converged = outcome.converged;
    result->deviation = outcome.deviation;
    result->empty_rows = empty[0];
    result->empty_cols = empty[1];
    result->shift = shift;
    if (outcome.converged) {
        error_clear(error);
        return LUPREP_OK;
    }
    detail::ScalingOutcome reported;
    reported.steps = outcome.steps;
    reported.deviation = outcome.deviation;
    reported.range_stop = outcome.range_stop;
    return detail::report_not_converged(reported, plan.tol, error);
}

}  // namespace
}  // namespace luprep::mpi

extern "C" int luprep_mpi_equilibrate(const luprep_mpi_block *block,
                                      const luprep_scaling_params *params,
                                      const luprep_options *options, MPI_Comm comm,
                                      luprep_mpi_scaling_result *result, luprep_error *error) {
    luprep_error own;
    luprep_error *e = error ? error : &own;
    luprep::mpi::error_clear(e);
    if (result) *result = luprep_mpi_scaling_result{};
    int status = LUPREP_OK;
    try {
        status = luprep::mpi::equilibrate(block, params, options, comm, result, e);
    } catch (const std::bad_alloc &) {
        status = luprep::mpi::error_set(e, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1,
                                        "out of memory in the distributed equilibration");
    }
    if (status != LUPREP_OK && status != LUPREP_NOT_CONVERGED)
        luprep_mpi_free_scaling_result(result);
    return status;
}

extern "C" void luprep_mpi_free_scaling_result(luprep_mpi_scaling_result *result) {
    if (result == nullptr) return;
    std::free(result->row_scale);
    std::free(result->col_scale);
    *result = luprep_mpi_scaling_result{};
}
