// The structure module's entry points: maximum matching, structural rank and block triangular
// form. Each reads as its steps: check the pattern, match, decompose, hand over the outputs.
#include <luprep/structure.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <luprep/pivoting.h>

#include "base/error.h"
#include "base/run_control.h"
#include "preprocess/structure_internal.h"

using namespace luprep::detail;
using namespace luprep::detail::structure;

namespace {

// malloc of count int64_t (at least one, so that null means failure), large ones on huge
// pages, by the steps' own allocator; throws std::bad_alloc like the vectors of the steps.
int64_t *allocate_indices(int64_t count) {
    return HugePageAllocator<int64_t>().allocate(count > 0 ? (size_t)count : 1);
}

// Frees the arrays it holds on destruction unless release() handed them over.
struct OwnedArrays {
    int64_t *array[4] = {nullptr, nullptr, nullptr, nullptr};
    ~OwnedArrays() {
        for (int64_t *a : array) std::free(a);
    }
    void release() { std::memset(array, 0, sizeof array); }
};

int out_of_memory(luprep_error *error, const char *what) {
    return error_set(error, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1, "out of memory in the %s",
                     what);
}

int cancelled(luprep_error *error, const char *what) {
    return error_set(error, LUPREP_ERR_CANCELLED, -1, -1, -1,
                     "%s cancelled by the progress callback", what);
}

// The matching steps shared by the three entry points: check A, then match into row_match and
// col_match (m and n elements, filled here). Returns the status; *size on success.
int match(const CSRMatrix *A, RunControl &control, Pattern &pattern, int64_t *row_match,
          int64_t *col_match, int64_t *size, luprep_error *error) {
    const int status = make_pattern(A, control.ignore_zeros(),
                                    control.threads_for(A ? A->nnz : 0), &pattern, error);
    if (status != LUPREP_OK) return status;
    *size = maximum_matching(pattern, row_match, col_match, control);
    if (*size < 0) return cancelled(error, "maximum matching");
    return LUPREP_OK;
}

// The two sizes of A, or zero when the record is absent (make_pattern reports it).
int64_t rows_of(const CSRMatrix *A) { return A && A->num_row > 0 ? A->num_row : 0; }
int64_t cols_of(const CSRMatrix *A) { return A && A->num_col > 0 ? A->num_col : 0; }

// A maximum matching held in vectors, for the entry points that do not return it.
struct Matched {
    explicit Matched(const luprep_options *options) : control(options) {}
    // Checks A and matches it; returns the status.
    int run(const CSRMatrix *A, luprep_error *error) {
        row_match.resize((size_t)rows_of(A));
        col_match.resize((size_t)cols_of(A));
        return match(A, control, pattern, row_match.data(), col_match.data(), &size, error);
    }
    RunControl control;
    Pattern pattern;
    Array<int64_t> row_match, col_match;
    int64_t size = 0;
};

// The permutations and blocks of the form from a maximum matching, its coarse parts and the
// square part's blocks (see <luprep/structure.h> for the order).
void assemble_form(const Pattern &A, const int64_t *row_match, const int64_t *col_match,
                   const CoarseParts &parts, const Array<int64_t> &block,
                   int64_t square_blocks, luprep_block_triangular &form, OwnedArrays &owned) {
    const int64_t m = A.m, n = A.n;
    int64_t under_rows = 0, square_rows = 0, over_matched = 0, unmatched_cols = 0;
    for (int64_t r = 0; r < m; ++r) {
        if (parts.row_part[(size_t)r] == kUnderdetermined) ++under_rows;
        if (parts.row_part[(size_t)r] == kSquare) ++square_rows;
        if (parts.row_part[(size_t)r] == kOverdetermined && row_match[r] != kUnmatched)
            ++over_matched;
    }
    for (int64_t c = 0; c < n; ++c) unmatched_cols += col_match[c] == kUnmatched;
    const int64_t rr[5] = {0, under_rows, under_rows + square_rows,
                           under_rows + square_rows + over_matched, m};
    const int64_t cc[5] = {0, unmatched_cols, unmatched_cols + under_rows,
                           unmatched_cols + under_rows + square_rows, n};
    const bool has_under = unmatched_cols > 0, has_over = rr[3] < m;
    const int64_t blocks = (has_under ? 1 : 0) + square_blocks + (has_over ? 1 : 0);

    int64_t *const p = owned.array[0] = allocate_indices(m);
    int64_t *const q = owned.array[1] = allocate_indices(n);
    int64_t *const r = owned.array[2] = allocate_indices(blocks + 1);
    int64_t *const s = owned.array[3] = allocate_indices(blocks + 1);

    // ---- the square part's rows by block (counting sort: increasing within a block) ----
    Array<int64_t> start((size_t)square_blocks + 1, 0);
    for (int64_t i = 0; i < m; ++i) {
        if (block[(size_t)i] >= 0) ++start[(size_t)block[(size_t)i] + 1];
    }
    for (int64_t k = 0; k < square_blocks; ++k) start[(size_t)k + 1] += start[(size_t)k];
    Array<int64_t> slot(start.begin(), start.end() - 1);

    // ---- rows: R1, the square part, R3, R4; each matched column beside its row ----
    int64_t under = rr[0], over = rr[2], unmatched = rr[3], c1 = cc[0];
    for (int64_t i = 0; i < m; ++i) {
        switch (parts.row_part[(size_t)i]) {
            case kUnderdetermined:
                p[under] = i;
                q[cc[1] + under - rr[0]] = row_match[i];
                ++under;
                break;
            case kSquare: {
                const int64_t at = rr[1] + slot[(size_t)block[(size_t)i]]++;
                p[at] = i;
                q[cc[2] + at - rr[1]] = row_match[i];
                break;
            }
            default:
                if (row_match[i] == kUnmatched) {
                    p[unmatched++] = i;
                } else {
                    p[over] = i;
                    q[cc[3] + over - rr[2]] = row_match[i];
                    ++over;
                }
        }
    }
    for (int64_t c = 0; c < n; ++c) {
        if (col_match[c] == kUnmatched) q[c1++] = c;
    }

    // ---- block boundaries ----
    int64_t k = 0;
    if (has_under) {
        r[k] = rr[0];
        s[k++] = cc[0];
    }
    for (int64_t b = 0; b < square_blocks; ++b) {
        r[k] = rr[1] + start[(size_t)b];
        s[k++] = cc[2] + start[(size_t)b];
    }
    if (has_over) {
        r[k] = rr[2];
        s[k++] = cc[3];
    }
    r[k] = m;
    s[k] = n;

    form.num_row = m;
    form.num_col = n;
    form.p = p;
    form.q = q;
    form.r = r;
    form.s = s;
    form.num_blocks = blocks;
    std::memcpy(form.rr, rr, sizeof rr);
    std::memcpy(form.cc, cc, sizeof cc);
    form.square_blocks = square_blocks;
}

}  // namespace

extern "C" int luprep_maximum_matching(const CSRMatrix *A, const luprep_options *options,
                                       luprep_matching *result, luprep_error *error) {
    error_clear(error);
    if (result == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, -1, -1, -1,
                         "null pointer passed for the result");
    }
    *result = luprep_matching{};
    try {
        RunControl control(options);
        OwnedArrays owned;
        int64_t *const row_match = owned.array[0] = allocate_indices(rows_of(A));
        int64_t *const col_match = owned.array[1] = allocate_indices(cols_of(A));
        Pattern pattern;
        int64_t size = 0;
        const int status = match(A, control, pattern, row_match, col_match, &size, error);
        if (status != LUPREP_OK) return status;
        result->num_row = pattern.m;
        result->num_col = pattern.n;
        result->row_match = row_match;
        result->col_match = col_match;
        result->size = size;
        owned.release();
        return LUPREP_OK;
    } catch (const std::bad_alloc &) {
        return out_of_memory(error, "maximum matching");
    }
}

extern "C" void luprep_free_matching(luprep_matching *result) {
    if (result == nullptr) return;
    std::free(result->row_match);
    std::free(result->col_match);
    *result = luprep_matching{};
}

extern "C" int luprep_structural_rank(const CSRMatrix *A, const luprep_options *options,
                                      int64_t *rank, luprep_error *error) {
    error_clear(error);
    if (rank == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, -1, -1, -1,
                         "null pointer passed for the rank");
    }
    try {
        Matched matched(options);
        const int status = matched.run(A, error);
        if (status != LUPREP_OK) return status;
        *rank = matched.size;
        return LUPREP_OK;
    } catch (const std::bad_alloc &) {
        return out_of_memory(error, "structural rank");
    }
}

extern "C" int luprep_block_triangular_form(const CSRMatrix *A, const luprep_options *options,
                                            luprep_block_triangular *result,
                                            luprep_error *error) {
    error_clear(error);
    if (result == nullptr) {
        return error_set(error, LUPREP_ERR_NULL_ARGUMENT, -1, -1, -1,
                         "null pointer passed for the result");
    }
    *result = luprep_block_triangular{};
    try {
        // ---- maximum matching ----
        Matched matched(options);
        const int status = matched.run(A, error);
        if (status != LUPREP_OK) return status;
        const Pattern &pattern = matched.pattern;
        const int64_t *const row_match = matched.row_match.data();
        const int64_t *const col_match = matched.col_match.data();
        RunControl &control = matched.control;
        if (control.checkpoint(LUPREP_PHASE_BLOCKS, 0, pattern.m))
            return cancelled(error, "block triangular form");

        // ---- coarse decomposition, then the square part's blocks ----
        CoarseParts parts;
        coarse_decomposition(pattern, row_match, col_match, matched.size, parts);
        Array<int64_t> block;
        const int64_t square_blocks = fine_decomposition(pattern, col_match, parts, block, control);
        if (square_blocks < 0) return cancelled(error, "block triangular form");

        // ---- permutations and boundaries ----
        OwnedArrays owned;
        assemble_form(pattern, row_match, col_match, parts, block, square_blocks, *result, owned);
        result->structural_rank = matched.size;
        owned.release();
        return LUPREP_OK;
    } catch (const std::bad_alloc &) {
        *result = luprep_block_triangular{};
        return out_of_memory(error, "block triangular form");
    }
}

extern "C" void luprep_free_block_triangular(luprep_block_triangular *result) {
    if (result == nullptr) return;
    std::free(result->p);
    std::free(result->q);
    std::free(result->r);
    std::free(result->s);
    *result = luprep_block_triangular{};
}
