// Triplets to compressed rows, keeping the order rules: a stable counting sort by row (so each
// row keeps the triplet order; skipped when the rows never decrease, as in a file written row
// by row), or for a mirrored file one pass that places each entry and its mirror; then, where
// a row's columns do not increase, one pass per row that sums repeated columns into their
// first occurrence; then complex magnitudes.
//
// Memory of a general file: the triplet arrays (row, column, value: 3 x 8 bytes per entry) plus
// one new array for the columns; the values are scattered into the block of the triplet
// columns. The peak is 4 x 8 bytes per entry, twice the final column and value arrays (complex
// files: 5 x 8 bytes); a file written row by row needs no row array and no new one. A mirrored
// file: its lines' triplets plus the final arrays, checked against the same bound.
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "io/mm_internal.h"

namespace luprep::io {
namespace {

constexpr int64_t kNotInRow = -1;  // marker: column not yet seen in the current row

// malloc of count 8-byte elements, at least one (so that an empty array is not null).
template <typename T>
T *allocate(int64_t count) {
    return static_cast<T *>(std::malloc((size_t)(count > 0 ? count : 1) * sizeof(T)));
}

// out[dest[k]] = in[k] for k < count.
template <typename T>
void place(T *out, const T *in, const int64_t *dest, int64_t count) {
    for (int64_t k = 0; k < count; ++k) out[dest[k]] = in[k];
}

// Arrays of the result under construction; frees whatever it still holds.
struct Building {
    int64_t *row_ptr = nullptr;
    int64_t *marker = nullptr;
    int64_t *col = nullptr;
    double *val = nullptr;
    double *imag = nullptr;
    ~Building() {
        std::free(row_ptr);
        std::free(marker);
        std::free(col);
        std::free(val);
        std::free(imag);
    }
};

// Moves the triplets into CSR order (stable by row), through t.row turned into destinations.
// The triplet arrays are consumed. False when out of memory.
bool sort_by_row(Triplets &t, Building &b, int64_t n, Field field) {
    const int64_t count = t.count;
    if (t.rows_in_order) {  // already CSR: take the arrays as they are
        b.col = t.col;
        b.val = t.re;
        b.imag = t.im;
        t.col = nullptr;
        t.re = t.im = nullptr;
        if (field == Field::kPattern)
            for (int64_t k = 0; k < count; ++k) b.val[k] = 1.0;
        return true;
    }
    // Only the column array goes to new memory; the values land in the block of the triplet
    // columns and the imaginary parts in that of the real parts: those pages are mapped already,
    // which spares the kernel zeroing fresh ones, and the peak stays at four arrays.
    static_assert(sizeof(int64_t) == sizeof(double), "triplet blocks are exchanged");
    b.col = allocate<int64_t>(count);
    if (b.col == nullptr) return false;  // t still owns its arrays
    // One pass takes each triplet's destination from its row's cursor, places the column and
    // keeps the destination (in t.row) for the values.
    for (int64_t i = 0; i < n; ++i) b.marker[i] = b.row_ptr[i];  // row cursors
    int64_t *dest = t.row;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t d = b.marker[dest[k]]++;
        dest[k] = d;
        b.col[d] = t.col[k];
    }
    b.val = reinterpret_cast<double *>(t.col);
    t.col = nullptr;
    if (field == Field::kPattern) {  // no values were stored: all are 1.0
        for (int64_t k = 0; k < count; ++k) b.val[k] = 1.0;
        return true;
    }
    place(b.val, t.re, dest, count);
    if (field == Field::kComplex) {
        b.imag = t.re;
        t.re = nullptr;
        place(b.imag, t.im, dest, count);
    }
    return true;
}

// The mirror (j, i) of an entry (i, j) has the value times these: the same value (symmetric),
// its negation (skew) or its conjugate (hermitian). Multiplying by -1 negates exactly.
struct MirrorSigns {
    double re, im;
};
MirrorSigns mirror_signs(Symmetry symmetry) {
    switch (symmetry) {
        case Symmetry::kSkew:
            return {-1.0, -1.0};
        case Symmetry::kHermitian:
            return {1.0, -1.0};
        default:
            return {1.0, 1.0};
    }
}

// The triplets of a mirrored file straight into CSR rows, each entry's mirror placed right
// behind it (in the order of the expanded file): one pass, with the row cursors. The mirror
// of a diagonal entry is written to a scratch slot at the end (index `expanded`) instead of
// being skipped, so that no branch is taken on data. The arrays of b get expanded + 1
// slots. False when out of memory.
bool place_with_mirrors(const Triplets &t, Building &b, int64_t n, Field field, Symmetry symmetry) {
    const int64_t count = t.count, expanded = t.expanded;
    const bool complex = field == Field::kComplex;
    b.col = allocate<int64_t>(expanded + 1);
    b.val = allocate<double>(expanded + 1);
    if (complex) b.imag = allocate<double>(expanded + 1);
    if (b.col == nullptr || b.val == nullptr || (complex && b.imag == nullptr)) return false;
    const MirrorSigns sign = mirror_signs(symmetry);
    int64_t *cursor = b.marker;
    for (int64_t i = 0; i < n; ++i) cursor[i] = b.row_ptr[i];
    for (int64_t k = 0; k < count; ++k) {
        const int64_t i = t.row[k], j = t.col[k];
        const double re = field == Field::kPattern ? 1.0 : t.re[k];
        const int64_t d = cursor[i]++;
        b.col[d] = j;
        b.val[d] = re;
        const int64_t off_diagonal = i != j;
        const int64_t m = off_diagonal ? cursor[j] : expanded;
        cursor[j] += off_diagonal;
        b.col[m] = i;
        b.val[m] = re * sign.re;
        if (complex) {
            b.imag[d] = t.im[k];
            b.imag[m] = t.im[k] * sign.im;
        }
    }
    return true;
}

// Writes the mirrors of a mirrored file into its triplet arrays, each right behind its
// original (the expanded file), from the back so that nothing is overwritten before it is
// read. Afterwards t is a general file's triplets of t.expanded entries, rows stored. False
// when out of memory.
bool expand_mirrors(Triplets &t, Field field, Symmetry symmetry) {
    const int64_t count = t.count, expanded = t.expanded;
    const bool complex = field == Field::kComplex, values = field != Field::kPattern;
    if (!resize_triplets(t, expanded, values, complex)) return false;
    t.capacity = expanded;
    const MirrorSigns sign = mirror_signs(symmetry);
    int64_t e = expanded;
    for (int64_t k = count - 1; k >= 0; --k) {
        const int64_t i = t.row[k], j = t.col[k];
        const double re = values ? t.re[k] : 1.0, im = complex ? t.im[k] : 0.0;
        if (i != j) {
            --e;
            t.row[e] = j;
            t.col[e] = i;
            if (values) t.re[e] = re * sign.re;
            if (complex) t.im[e] = im * sign.im;
        }
        --e;
        t.row[e] = i;
        t.col[e] = j;
        if (values) t.re[e] = re;
        if (complex) t.im[e] = im;
    }
    t.count = expanded;
    t.mirrored = false;
    return true;
}

// Copies entry p of the unfolded rows to position kept.
inline void keep(Building &b, int64_t p, int64_t kept) {
    b.col[kept] = b.col[p];
    b.val[kept] = b.val[p];
    if (b.imag) b.imag[kept] = b.imag[p];
}

// Whether the columns of every row increase: then no row holds a repeat and there is nothing
// to fold (the common case: files written by row or by column). Two passes without branches:
// the descents col[k] <= col[k - 1] over all entries, less those where a row begins (a row
// that is not empty begins at each such boundary once, however many empty rows share it).
bool columns_increase_in_rows(const Building &b, int64_t n, int64_t count) {
    int64_t descents = 0;
    for (int64_t k = 1; k < count; ++k) descents += b.col[k] <= b.col[k - 1];
    for (int64_t i = 0; i < n; ++i) {
        const int64_t k = b.row_ptr[i];
        if (k > 0 && k < b.row_ptr[i + 1]) descents -= b.col[k] <= b.col[k - 1];
    }
    return descents == 0;
}

// Sums repeated columns of each row into their first occurrence, compacting the rows in place;
// row_ptr is rewritten to the compacted rows. Returns the number of entries kept.
int64_t fold_repeats(Building &b, int64_t n) {
    for (int64_t c = 0; c < n; ++c) b.marker[c] = kNotInRow;
    int64_t kept = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t start = b.row_ptr[i], stop = b.row_ptr[i + 1];
        const int64_t row_start = kept;
        b.row_ptr[i] = row_start;
        // A row whose columns increase has no repeats (the common case: files written by row
        // or by column): copy it without touching the markers.
        int64_t p = start + 1;
        while (p < stop && b.col[p] > b.col[p - 1]) ++p;
        if (p >= stop) {
            if (kept != start)
                for (p = start; p < stop; ++p) keep(b, p, kept++);
            else
                kept = stop;
            continue;
        }
        // Invariant: marker[c] >= row_start exactly when column c already has its entry in
        // this row, at position marker[c] (earlier rows only hold positions < row_start).
        for (p = start; p < stop; ++p) {
            const int64_t c = b.col[p];
            const int64_t first = b.marker[c];
            if (first >= row_start) {
                b.val[first] += b.val[p];
                if (b.imag) b.imag[first] += b.imag[p];
                continue;
            }
            b.marker[c] = kept;
            keep(b, p, kept++);
        }
    }
    b.row_ptr[n] = kept;
    return kept;
}

}  // namespace

int assemble_csr(Triplets &t, const Header &h, CSRMatrix &A, luprep_mm_info &info,
                 const ErrorSink &sink) {
    const int64_t n = h.n, count = t.expanded;
    Building b;
    b.row_ptr = t.row_count;  // counts become pointers
    t.row_count = nullptr;
    for (int64_t i = 0; i < n; ++i) b.row_ptr[i + 1] += b.row_ptr[i];
    b.marker = allocate<int64_t>(n);  // first the row cursors, then the column markers
    const bool complex = h.field == Field::kComplex;
    const int64_t zeros_stored = t.zeros;
    // A mirrored file: its mirrors are placed with their originals, unless that needs more
    // than twice the final arrays (two and a half for complex files), as when most lines are
    // repeated diagonal entries, which have no mirror: then the triplets are expanded first.
    bool deferred = false;
    if (t.mirrored) {
        const int64_t per_triplet = 16 + (h.field != Field::kPattern ? 8 : 0) + (complex ? 8 : 0);
        const int64_t per_entry = complex ? 24 : 16;
        const int64_t bound = 2 * (16 * count + 8 * (n + 1)) + (complex ? 8 * count : 0);
        deferred = per_triplet * t.count + per_entry * count <= bound;
    }
    int64_t allocated = count;  // length of b.col, b.val
    if (deferred)
        allocated = count + 1;
    else if (t.rows_in_order)
        allocated = t.capacity;
    bool sorted = b.marker != nullptr;
    if (sorted && deferred)
        sorted = place_with_mirrors(t, b, n, h.field, h.symmetry);
    else if (sorted)
        sorted = (!t.mirrored || expand_mirrors(t, h.field, h.symmetry)) &&
                 sort_by_row(t, b, n, h.field);
    triplets_free(t);
    if (!sorted)
        return fail(sink, LUPREP_MM_ERR_OUT_OF_MEMORY, 0, "out of memory for %lld entries",
                    (long long)count);

    // ---- repeats, magnitudes, zeros ----
    const int64_t nnz = columns_increase_in_rows(b, n, count) ? count : fold_repeats(b, n);
    if (complex)
        for (int64_t k = 0; k < nnz; ++k) b.val[k] = std::hypot(b.val[k], b.imag[k]);
    // Without repeats and magnitudes the values are those stored, and so are their zeros.
    int64_t zeros = zeros_stored;
    if (nnz != count || complex) {
        zeros = 0;
        for (int64_t k = 0; k < nnz; ++k) zeros += b.val[k] == 0.0;
    }
    if (nnz < allocated) {  // give back unused room (summed repeats, spare capacity)
        if (void *p = std::realloc(b.col, (size_t)(nnz > 0 ? nnz : 1) * 8))
            b.col = static_cast<int64_t *>(p);
        if (void *p = std::realloc(b.val, (size_t)(nnz > 0 ? nnz : 1) * 8))
            b.val = static_cast<double *>(p);
    }

    A.num_row = n;
    A.num_col = n;
    A.nnz = nnz;
    A.row_pointers = b.row_ptr;
    A.col_indices = b.col;
    A.csr_values = b.val;
    b.row_ptr = nullptr;
    b.col = nullptr;
    b.val = nullptr;
    info.expanded_entries = count;
    info.repeats_summed = count - nnz;
    info.explicit_zeros = zeros;
    info.complex_magnitudes = complex ? 1 : 0;
    return LUPREP_MM_OK;
}

}  // namespace luprep::io
