// Deterministic sparse test matrices for benchmarks and tests: six families that stress the
// phases of static pivoting differently, built from a seed with the generator's own random
// stream (SplitMix64, no standard-library distribution), so that the same seed gives the same
// bytes with any compiler and standard library.
//
// Every matrix is square (n x n) in compressed-row form with 0-based indices, and satisfies what
// static pivoting requires: every row holds at least one entry and at least one nonzero value,
// no row holds a column twice, every value is finite. Entries of a row are stored by increasing
// column, so that writing a matrix out row by row and reading it back gives the same arrays.
// Every family but the grids is structurally nonsingular by construction (each holds the
// entries of a permutation: a random one, or layered's own columns); the grids are in practice,
// since their pattern is symmetric and a row without its diagonal entry can swap with a
// neighbour (the benchmark reports any search that fails).
#ifndef LUPREP_TESTING_GENERATORS_H
#define LUPREP_TESTING_GENERATORS_H

#include <cstdint>
#include <string>
#include <vector>

#include <luprep/matrix.h>

namespace luprep_test {

// Owning compressed-row arrays: row_pointers has n + 1 elements, col_indices and values nnz().
struct CsrArrays {
    int64_t n = 0;
    std::vector<int64_t> row_pointers{0};
    std::vector<int64_t> col_indices;
    std::vector<double> values;

    int64_t nnz() const { return (int64_t)col_indices.size(); }
    // A borrowed CSRMatrix view of these arrays (valid while *this is alive and unchanged).
    CSRMatrix view() const;
    // Bytes held by the three arrays, the "input" of a memory bound.
    int64_t bytes() const;
};

// A copy of a record's arrays (a matrix read from a file, say); num_row rows.
CsrArrays copy_of(const CSRMatrix &A);

// The benchmark families. The letter is the one the benchmark report uses.
enum class Family {
    dominant_diagonal,  // (a) random, strictly diagonally dominant rows: initial matching completes
    wide_range,         // (b) random unsymmetric, 3-5 per row, values over 24 decades
    grid2d,             // (c) 5-point stencil, random values, part of the diagonal absent
    grid3d,             // (c) 7-point stencil, likewise
    circuit,            // (d) diagonal-free sparse core plus a few dense rows and columns
    layered,            // (e) layers of columns that make every augmenting search cross them all
    all_equal,          // (f) pattern of (b) with every value 1: every cost ties
};

constexpr Family kAllFamilies[] = {Family::dominant_diagonal, Family::wide_range, Family::grid2d,
                                   Family::grid3d,            Family::circuit,    Family::layered,
                                   Family::all_equal};

// Short name ("a_dominant", "b_wide_range", ...) used in file names and tables.
const char *family_name(Family family);
// The family whose short name or letter ("a" .. "f"; "c2", "c3" for the grids) is `name`;
// returns false when there is none.
bool parse_family(const std::string &name, Family *family);

// A matrix of `family` with order close to n (grids round to the nearest full grid: k^2 or k^3
// rows) and seed `seed`. n >= 1.
CsrArrays generate(Family family, int64_t n, uint64_t seed);

// Not a family: row 0 holds every column, every other row i column 0 and its diagonal (n >= 2);
// a third of the rows attain column 0's least cost (0), so row order decides its winner.
CsrArrays arrow(int64_t n);

// ---- the families with their parameters ----

// (a) Row i holds the diagonal and min(per_row, n) - 1 other random columns with magnitudes in
// [0.1, 1) and random signs; the diagonal is 1 + the sum of the others' magnitudes, so it is the
// unique largest entry of its row and of its column's costs.
CsrArrays dominant_diagonal(int64_t n, int64_t per_row, uint64_t seed);

// (b) Row i holds column p(i) of a random permutation p and 2 to 4 other random columns (fewer
// when n is small); magnitudes (1 + u) * 2^e with e uniform in -40 .. 40, random signs.
// With all_equal every value is 1.0 instead: family (f).
CsrArrays wide_range(int64_t n, uint64_t seed, bool all_equal);

// (c) The k^dims grid (dims 2 or 3) with a stencil entry between each point and its neighbours
// along each axis, magnitudes (1 + u) * 2^e with e uniform in -3 .. 3, random signs. About one
// diagonal entry in eight is not stored (never the only entry of a row).
CsrArrays grid(int64_t k, int dims, uint64_t seed);

// (d) A core in which row i holds column q(i) of a random permutation without fixed points and
// 0 to 2 other random off-diagonal columns, magnitudes (1 + u) * 2^e with e in -20 .. 20; plus
// `dense` rows holding every column and `dense` columns held by every row, with magnitudes in
// [1, 2) (a supply or ground net).
CsrArrays circuit(int64_t n, int64_t dense, uint64_t seed);

// (e) Rows and columns in layers of `width`: row i of layer l holds its own column i (magnitude
// 1) and the columns i + width and i + width + 1 (the latter wrapped inside layer l + 1) with
// magnitude 4; the seed only draws the signs, since the design relies on exact ties. Each row
// prefers the next layer: the initial matching leaves about one layer of rows unmatched (width
// searches) and every augmenting search has to walk back across all n / width layers, so the
// search phase finishes about width * n columns.
CsrArrays layered(int64_t n, int64_t width, uint64_t seed);

}  // namespace luprep_test

#endif  // LUPREP_TESTING_GENERATORS_H
