// The scalings' driver: resolve the parameters, check the input, take the outputs, start from
// 1 or from static pivoting's factors, run the one pass or the iteration, keep the factors in
// the double range, hand the outputs over.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <luprep/pivoting.h>
#include <luprep/scaling.h>
#include <luprep/symmetric.h>

#include "base/error.h"
#include "base/run_control.h"
#include "preprocess/phase_parallel.h"
#include "preprocess/scaling_internal.h"

namespace luprep::detail {

namespace {
// Read and written through the __atomic built-ins, so a test may flip it while another thread is
// scaling without a data race.
bool g_force_scaling_threads = false;  // tests only (force_scaling_threads)
}  // namespace

// Caps the count RunControl proposes at one thread per kItemsPerThread items, and never lets the
// cap fall below 1. With the 50,000 items per thread the header promises, 120,000 items and 8
// threads asked give 120,000 / 50,000 = 2 threads, while 30,000 items give a quotient of 0 and so
// 1 thread. The narrowing to int loses nothing because by_size is below asked there.
int scaling_threads(const RunControl &control, int64_t items) {
    const int asked = control.threads_for(items);
    // When forced, the count asked for is taken whatever the size, which lets small matrices run
    // the threaded paths.
    if (__atomic_load_n(&g_force_scaling_threads, __ATOMIC_RELAXED)) return asked;
    const int64_t by_size = items / RunControl::kItemsPerThread;
    return by_size < asked ? (by_size < 1 ? 1 : (int)by_size) : asked;
}

// Relaxed order is enough because the flag publishes no other data; it affects calls of
// scaling_threads made after the store becomes visible.
void force_scaling_threads(bool on) {
    __atomic_store_n(&g_force_scaling_threads, on, __ATOMIC_RELAXED);
}

// A fault names either a row or a column: row >= 0 selects the row, and a negative row means that
// col holds the index. The caller's record may be null, so values[0] is written only when there is
// one, while the status is returned in both cases.
int report_factor_range(const ScalingFault &f, luprep_error *error) {
    const bool row = f.row >= 0;
    error_set(error, LUPREP_ERR_FACTOR_RANGE, f.row, f.col, kNoScalingIndex,
              "the factor of %s %ld (counted from 0) would be %g, outside the normal range of "
              "doubles, and no shift of the factors brings it in",
              row ? "row" : "column", (long)(row ? f.row : f.col), f.value);
    if (error != nullptr) error->values[0] = f.value;
    return LUPREP_ERR_FACTOR_RANGE;
}

// Words the two ways an iteration can end above the tolerance. A range_stop that has not failed
// means the steps ran out, so no index is named; otherwise the record points at the factor that
// the next update would have pushed out of range. Both give the same status, and callers tell them
// apart by the record.
int report_not_converged(const ScalingOutcome &outcome, double tol, luprep_error *error) {
    const ScalingFault &f = outcome.range_stop;
    if (!f.failed()) {
        return error_set(error, LUPREP_NOT_CONVERGED, kNoScalingIndex, kNoScalingIndex,
                         kNoScalingIndex,
                         "the deviation %.3g is still above the tolerance %.3g after %d steps",
                         outcome.deviation, tol, outcome.steps);
    }
    const bool row = f.row >= 0;
    error_set(error, LUPREP_NOT_CONVERGED, f.row, f.col, kNoScalingIndex,
              "the deviation %.3g is still above the tolerance %.3g after %d steps, where the "
              "iteration stopped: the next step would make the factor of %s %ld (counted from 0) "
              "%g, outside the normal range of doubles",
              outcome.deviation, tol, outcome.steps, row ? "row" : "column",
              (long)(row ? f.row : f.col), f.value);
    if (error != nullptr) error->values[0] = f.value;
    return LUPREP_NOT_CONVERGED;
}

namespace {

// ---- parameters ----

// Reads the fields of *params that its size covers; the rest keep their defaults.
int resolve_plan(const luprep_scaling_params *params, ScalingPlan *plan, luprep_error *error) {
    // Null parameters leave the plan exactly as its own initializers set it, so those must agree
    // with the defaults used below for a zeroed record.
    if (params == nullptr) return LUPREP_OK;
    const size_t size = params->size == 0 ? sizeof *params : params->size;
    // A field counts only if it ends within the caller's size, so memory past a shorter record is
    // not read. With an 8-byte size_t and a size of 12, method (offset 8, 4 bytes) is read because
    // 12 <= 12, but norm (offset 12) would end at 16 and keeps its default.
    auto covers = [size](size_t offset, size_t field) { return offset + field <= size; };
    // These fields go through locals because they are checked, or have a zero replaced by a
    // default, before they enter the plan. The on/off fields are read straight into it, as any
    // nonzero value means yes.
    int method = LUPREP_SCALING_ITERATED, norm = LUPREP_NORM_MAX, start = LUPREP_START_NONE;
    int max_steps = 0;
    double tol = 0;
#define LUPREP_READ_(field, into) \
    if (covers(offsetof(luprep_scaling_params, field), sizeof params->field)) into = params->field
    LUPREP_READ_(method, method);
    LUPREP_READ_(norm, norm);
    LUPREP_READ_(symmetric, plan->symmetric);
    LUPREP_READ_(start, start);
    LUPREP_READ_(power_of_two, plan->power_of_two);
    LUPREP_READ_(measure, plan->measure);
    LUPREP_READ_(max_steps, max_steps);
    LUPREP_READ_(tol, tol);
#undef LUPREP_READ_
    const auto invalid = [&](const char *what) {
        return error_set(error, LUPREP_ERR_INVALID_ARGUMENT, kNoScalingIndex, kNoScalingIndex,
                         kNoScalingIndex, "invalid scaling parameters: %s", what);
    };
    // Single values are checked before combinations, so an unknown method is reported as such and
    // not as a conflict with another field.
    if (method != LUPREP_SCALING_ITERATED && method != LUPREP_SCALING_ONE_PASS)
        return invalid("unknown method");
    if (norm != LUPREP_NORM_MAX && norm != LUPREP_NORM_ONE) return invalid("unknown norm");
    if (start != LUPREP_START_NONE && start != LUPREP_START_MATCHING)
        return invalid("unknown start");
    if (method == LUPREP_SCALING_ONE_PASS && norm != LUPREP_NORM_MAX)
        return invalid("the one pass scales in the max-norm only");
    if (method == LUPREP_SCALING_ONE_PASS && start != LUPREP_START_NONE)
        return invalid("the one pass starts from the matrix itself, not from the matching");
    if (method == LUPREP_SCALING_ITERATED && plan->power_of_two)
        return invalid("factors rounded to powers of two are for the one pass only");
    if (max_steps < 0) return invalid("max_steps is negative");
    // NaN needs its own test, since NaN < 0 is false and would let it through.
    if (std::isnan(tol) || tol < 0) return invalid("tol is negative or NaN");
    plan->method = method;
    plan->norm = norm;
    plan->from_matching = start == LUPREP_START_MATCHING;
    // Zero stands for the default here and in tol below, so a caller cannot ask for zero updates
    // or for an exact deviation of 0.
    plan->max_steps = max_steps == 0 ? LUPREP_SCALING_DEFAULT_MAX_STEPS : max_steps;
    plan->tol = tol == 0 ? LUPREP_SCALING_DEFAULT_TOL : tol;
    return LUPREP_OK;
}

// ---- arguments ----

int check_arguments(const CSRMatrix *A, const ScalingPlan &plan, luprep_error *error) {
    // Looks only at the counts and pointers of the matrix, not at what the arrays hold; the row
    // and entry checks in run_equilibrate read the contents and rely on these tests having passed.
    constexpr int64_t none = kNoScalingIndex;
    if (A == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, none, none, none,
                         "null pointer passed for the matrix");
    }
    const long m = (long)A->num_row, n = (long)A->num_col, nnz = (long)A->nnz;
    if (m < 0 || n < 0) {
        return error_set(error, LUPREP_ERR_NEGATIVE_SIZE, none, none, none,
                         "negative size: %ld rows, %ld columns", m, n);
    }
    if (nnz < 0) {
        return error_set(error, LUPREP_ERR_NEGATIVE_SIZE, none, none, none,
                         "negative number of stored entries: %ld", nnz);
    }
    // Required even for a matrix of 0 rows, because compressed rows always have m + 1 pointers and
    // so at least one.
    if (A->row_pointers == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, none, none, none,
                         "the row pointers are null for %ld rows", m);
    }
    // With no stored entries the two arrays may be null.
    if (nnz > 0 && (A->col_indices == nullptr || A->csr_values == nullptr)) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, none, none, none,
                         "the column indices or values are null for %ld stored entries", nnz);
    }
    // Both cases tie row i to column i or match rows with columns one to one; start_from_matching
    // later relies on m == n when it copies both factor arrays with one byte count.
    if ((plan.symmetric || plan.from_matching) && m != n) {
        return error_set(error, LUPREP_ERR_NOT_SQUARE, none, none, none,
                         "%s needs a square matrix, not %ld x %ld",
                         plan.symmetric ? "the symmetric form" : "starting from the matching", m,
                         n);
    }
    return LUPREP_OK;
}

// The structured error of a fault found by a step; rows and columns counted from 0, as in the
// record.
int report(const ScalingFault &f, const ScalingMatrix &A, luprep_error *error) {
    const long row = (long)f.row, col = (long)f.col, pos = (long)f.position;
    int status = f.status;
    switch (f.status) {
        case LUPREP_ERR_ROWPTR_RANGE:
            // Row 0 stands for the first pointer and any other row for the last one. The pointer
            // travels in the double f.value, and 17 significant digits print it in full up to
            // 2^53.
            status = f.row == 0 ? error_set(error, status, f.row, kNoScalingIndex, kNoScalingIndex,
                                            "row_pointers[0] is %.17g, not 0", f.value)
                                : error_set(error, status, f.row, kNoScalingIndex, kNoScalingIndex,
                                            "row_pointers[%ld] is %.17g, not the %ld stored entries",
                                            (long)A.m, f.value, (long)A.nnz);
            break;
        case LUPREP_ERR_DECREASING_ROWPTR:
            error_set(error, status, f.row, kNoScalingIndex, kNoScalingIndex,
                      "the row pointers decrease at row %ld (counted from 0): %ld > %ld", row,
                      (long)A.Ap[f.row], (long)A.Ap[f.row + 1]);
            break;
        case LUPREP_ERR_COLUMN_INDEX:
            error_set(error, status, f.row, f.col, f.position,
                      "row %ld (counted from 0), position %ld: column index %ld is outside 0 .. %ld",
                      row, pos, col, (long)A.n - 1);
            break;
        case LUPREP_ERR_NONFINITE_VALUE:
            error_set(error, status, f.row, f.col, f.position,
                      "row %ld, column %ld (counted from 0), position %ld: the value %g is not finite",
                      row, col, pos, f.value);
            break;
        case LUPREP_ERR_DUPLICATE_ENTRY:
            error_set(error, status, f.row, f.col, f.position,
                      "row %ld (counted from 0) stores column %ld twice: again at position %ld",
                      row, col, pos);
            break;
        case LUPREP_ERR_NOT_SYMMETRIC:
            // A NaN mirror marks a partner that is not stored, which needs a different sentence
            // from a partner stored with another magnitude.
            if (std::isnan(f.mirror)) {
                error_set(error, status, f.row, f.col, f.position,
                          "the matrix is not symmetric: row %ld, column %ld (counted from 0, "
                          "position %ld) holds %.17g but row %ld, column %ld is not stored",
                          row, col, pos, f.value, col, row);
            } else {
                error_set(error, status, f.row, f.col, f.position,
                          "the matrix is not symmetric: row %ld, column %ld (counted from 0, "
                          "position %ld) holds %.17g but row %ld, column %ld holds %.17g",
                          row, col, pos, f.value, col, row, f.mirror);
            }
            break;
        case LUPREP_ERR_FACTOR_RANGE:
            // Returns at once because report_factor_range sets the value itself and has no mirror
            // to record.
            return report_factor_range(f, error);
        default:
            break;
    }
    // Reached by every other status; values[1] carries meaning for the symmetry fault, where it is
    // the mirror entry or NaN.
    if (error != nullptr) {
        error->values[0] = f.value;
        error->values[1] = f.mirror;
    }
    return status;
}

// ---- outputs ----

// The result's arrays until they are handed over; freed on any failure.
struct Outputs {
    // All start null, so the destructor is correct at any point: free ignores the arrays not yet
    // taken, including after a take that got only some of its memory.
    double *row_scale = nullptr, *col_scale = nullptr, *scale = nullptr;
    int64_t *perm = nullptr, *iperm = nullptr;
    ~Outputs() {
        std::free(row_scale);
        std::free(col_scale);
        std::free(scale);
        std::free(perm);
        std::free(iperm);
    }
    // Hands the arrays over: nothing is freed any more.
    void release() {
        // Must run once the pointers are stored in the result; otherwise the destructor would free
        // arrays the caller now owns.
        row_scale = col_scale = scale = nullptr;
        perm = iperm = nullptr;
    }
    bool take(int64_t m, int64_t n, bool symmetric) {
        // Asks for at least one element, because malloc(0) may return null and an empty matrix
        // would then look like a failed allocation.
        const auto get = [](int64_t count) {
            return static_cast<double *>(std::malloc((size_t)(count > 0 ? count : 1) * sizeof(double)));
        };
        // The row and column arrays are taken in the symmetric form too, where they receive copies
        // of scale at the end.
        row_scale = get(m);
        col_scale = get(n);
        if (symmetric) scale = get(n);
        return row_scale != nullptr && col_scale != nullptr && (!symmetric || scale != nullptr);
    }
};

// Static pivoting's factors (or the symmetric form's scale) as the start, and its matching.
int start_from_matching(const CSRMatrix &S, const ScalingPlan &plan, const luprep_options *options,
                        Outputs &out, double *r, double *c, int64_t *matched, luprep_error *error) {
    // One size serves the rows and the columns, as check_arguments has already required a square
    // matrix for this start.
    const size_t bytes = (size_t)S.num_row * sizeof(double);
    if (plan.symmetric) {
        luprep_symmetric_result sr;
        const int status = luprep_symmetric_pivot(&S, options, &sr, error);
        if (status != LUPREP_OK) return status;
        // The symmetric form has a single factor array: c is null here and must not be touched.
        // The guard keeps memcpy from being called for an empty matrix.
        if (bytes > 0) std::memcpy(r, sr.scale, bytes);
        // The permutations are moved, not copied: out takes the pointers and the library's record
        // is nulled, so that freeing it below releases only what remains and the arrays are not
        // freed twice.
        out.perm = sr.pivot.perm;
        out.iperm = sr.pivot.iperm;
        sr.pivot.perm = sr.pivot.iperm = nullptr;
        *matched = sr.pivot.matched;
        luprep_free_symmetric_result(&sr);
        return LUPREP_OK;
    }
    luprep_pivot_result pr;
    const int status = luprep_pivot(&S, options, &pr, error);
    if (status != LUPREP_OK) return status;
    if (bytes > 0) {
        std::memcpy(r, pr.row_scale, bytes);
        std::memcpy(c, pr.col_scale, bytes);
    }
    out.perm = pr.perm;
    out.iperm = pr.iperm;
    // The same transfer of ownership as in the symmetric branch; the factors were copied into r
    // and c, so their originals can go with the record.
    pr.perm = pr.iperm = nullptr;
    *matched = pr.matched;
    luprep_free_pivot_result(&pr);
    return LUPREP_OK;
}

int count_zero_bytes(const unsigned char *live, int64_t n) {
    int64_t zeros = 0;
    for (int64_t j = 0; j < n; ++j) zeros += live[j] == 0;
    return (int)zeros;
}

int run_equilibrate(const CSRMatrix *S, const luprep_scaling_params *params,
                    const luprep_options *options, luprep_scaling_result *result,
                    luprep_error *error) {
    // ---- check inputs ----
    ScalingPlan plan;
    // The plan comes first because the squareness test in check_arguments depends on it.
    int status = resolve_plan(params, &plan, error);
    if (status == LUPREP_OK) status = check_arguments(S, plan, error);
    if (status != LUPREP_OK) return status;
    ScalingMatrix A{S->num_row, S->num_col, S->nnz, S->row_pointers, S->col_indices, S->csr_values};
    RunControl control(options);
    // One count, taken from entries plus rows plus columns, is used for every loop of this call.
    const int threads = scaling_threads(control, A.nnz + A.m + A.n);
    // The order matters: the row pointers must be known to be good before the entries are walked
    // through them, and the indices must be good before the symmetry check pairs entries. Each
    // later check is skipped after a fault, so the first one found is the one reported.
    ScalingFault fault = check_scaling_rows(A, threads);
    std::vector<double> row_max((size_t)A.m);
    if (!fault.failed()) fault = check_scaling_entries(A, threads, row_max.data());
    if (!fault.failed() && plan.symmetric) fault = check_symmetric_magnitudes(A, threads);
    if (fault.failed()) return report(fault, A, error);
    if (control.checkpoint(LUPREP_PHASE_SCALING, 0, plan.max_steps)) return LUPREP_ERR_CANCELLED;

    // ---- outputs, and the start ----
    Outputs out;
    // A failed malloc is turned into the exception the vectors throw, so luprep_equilibrate words
    // every memory failure in one place.
    if (!out.take(A.m, A.n, plan.symmetric)) throw std::bad_alloc();
    // In the symmetric form r is the one factor array and the null c tells the steps below that
    // there are no separate column factors.
    double *r = plan.symmetric ? out.scale : out.row_scale;
    double *c = plan.symmetric ? nullptr : out.col_scale;
    int64_t matched = -1;
    if (plan.from_matching) {
        status = start_from_matching(*S, plan, options, out, r, c, &matched, error);
        if (status != LUPREP_OK) return status;
    } else {
        parallel_fill(threads, r, A.m, 1.0);
        if (c != nullptr) parallel_fill(threads, c, A.n, 1.0);
    }

    // ---- scale ----
    ScalingOutcome outcome;
    if (plan.method == LUPREP_SCALING_ONE_PASS) {
        // Scratch for the column norms, shared by the pass and the optional measurement; the
        // symmetric form has none to take and leaves it empty.
        std::vector<double> col_work(plan.symmetric ? 0 : (size_t)A.n);
        one_pass_factors(A, plan, row_max.data(), threads, r, c, col_work.data(), &outcome);
        if (plan.measure) {
            if (control.checkpoint(LUPREP_PHASE_SCALING, 0, 1)) return LUPREP_ERR_CANCELLED;
            // Measured before the range shift, yet valid for the factors returned, because the
            // shift leaves every product r_i c_j unchanged.
            outcome.deviation = measure_max_deviation(A, r, c, threads, col_work.data());
        }
    } else {
        // Stays empty in the symmetric form, where only row norms are taken, so live must not be
        // read there.
        std::vector<unsigned char> col_live;
        if (!plan.symmetric) {
            col_live.resize((size_t)A.n);
            mark_live_columns(A, threads, col_live.data());
        }
        const unsigned char *live = col_live.data();
        status = iterate_scaling(A, plan, control, threads, row_max.data(), live, r, c, &outcome);
        // Only cancellation ends the call here. Running out of steps or stopping at the range is
        // told by outcome, and its factors are still handed over.
        if (status == LUPREP_ERR_CANCELLED) {
            return error_set(error, status, kNoScalingIndex, kNoScalingIndex, kNoScalingIndex,
                             "scaling cancelled by the progress callback");
        }
        int64_t empty = 0;
        // A row maximum of exactly 0 identifies a row without a nonzero entry. The symmetric form
        // reuses this count for the columns, since equal magnitudes across the diagonal make row i
        // and column i empty together.
        for (double x : row_max) empty += x == 0;
        outcome.empty_rows = empty;
        outcome.empty_cols = plan.symmetric ? empty : count_zero_bytes(live, A.n);
    }

    // ---- factors in the double range ----
    int shift = 0;
    // Runs for both methods and before the copies below, so that they hold final values. By the
    // header's rule, row exponents from -1029 to 1 with all column exponents 1 give s = (2 + 1028)
    // / 4, truncated to 257: the rows move to -772 .. 258 and the columns to -256, all normal.
    fault = keep_factors_normal(A.m, A.n, r, c, &shift);
    if (fault.failed()) return report(fault, A, error);

    // ---- hand over ----
    if (plan.symmetric) {
        // The caller gets three separate blocks and not one shared pointer, since
        // luprep_free_scaling_result frees each field on its own.
        const size_t bytes = (size_t)A.n * sizeof(double);
        if (bytes > 0) {
            std::memcpy(out.row_scale, out.scale, bytes);
            std::memcpy(out.col_scale, out.scale, bytes);
        }
    }
    // The result is filled only after the last step that can fail, so an error return leaves no
    // array in it.
    result->num_row = A.m;
    result->num_col = A.n;
    result->row_scale = out.row_scale;
    result->col_scale = out.col_scale;
    result->scale = out.scale;
    result->perm = out.perm;
    result->iperm = out.iperm;
    out.release();
    result->matched = matched;
    result->steps = outcome.steps;
    result->converged = outcome.converged;
    result->deviation = outcome.deviation;
    result->empty_rows = outcome.empty_rows;
    result->empty_cols = outcome.empty_cols;
    result->shift = shift;
    // The arrays belong to the caller on both paths from here: LUPREP_NOT_CONVERGED also comes
    // with a filled result that has to be freed.
    if (outcome.converged) {
        error_clear(error);
        return LUPREP_OK;
    }
    return report_not_converged(outcome, plan.tol, error);
}

}  // namespace
}  // namespace luprep::detail

using namespace luprep::detail;

extern "C" int luprep_equilibrate(const CSRMatrix *A, const luprep_scaling_params *params,
                                  const luprep_options *options, luprep_scaling_result *result,
                                  luprep_error *error) {
    // Tested before anything else because the result is reset on the next statement, ahead of all
    // other checks.
    if (result == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, kNoScalingIndex, kNoScalingIndex,
                         kNoScalingIndex, "null pointer passed for the result");
    }
    *result = luprep_scaling_result{};
    // Zero would read as a matching that matched no row, so -1 is set for every return that never
    // computes one.
    result->matched = -1;
    try {
        return run_equilibrate(A, params, options, result, error);
    } catch (const std::bad_alloc &) {
        // By now unwinding has run the destructor of Outputs, so its partly taken arrays are
        // already freed. Only the counts of the matrix are read for the message.
        const int64_t m = A != nullptr ? A->num_row : 0, nnz = A != nullptr ? A->nnz : 0;
        return error_set(error, LUPREP_ERR_OUT_OF_MEMORY, kNoScalingIndex, kNoScalingIndex,
                         kNoScalingIndex,
                         "out of memory in the scaling of a matrix of %ld rows and %ld entries",
                         (long)m, (long)nnz);
    }
}

// Suits results of every form: arrays a form does not produce are null and free ignores them. The
// final reset drops the stale pointers, which is what makes a repeated call harmless.
extern "C" void luprep_free_scaling_result(luprep_scaling_result *result) {
    if (result == nullptr) return;
    std::free(result->row_scale);
    std::free(result->col_scale);
    std::free(result->scale);
    std::free(result->perm);
    std::free(result->iperm);
    *result = luprep_scaling_result{};
}
