// Patterns for the structure module's tests and benchmark: layered ladders, pipeline-network
// Jacobians, random rectangular patterns. Deterministic from their parameters (SplitMix64).
// Every value is 1; entries of a row are stored in the order each family states.
#ifndef LUPREP_TESTING_STRUCTURE_FAMILIES_H
#define LUPREP_TESTING_STRUCTURE_FAMILIES_H

#include <cstdint>
#include <vector>

#include <luprep/matrix.h>

namespace luprep_test {

// An m x n pattern in compressed-row form that owns its arrays.
struct Pattern {
    int64_t m = 0, n = 0;
    std::vector<int64_t> rp{0}, ci;
    std::vector<double> values;  // one per entry

    int64_t nnz() const { return (int64_t)ci.size(); }
    // Appends a row holding `cols` in that order, with value 1 (or the given values).
    void add_row(const std::vector<int64_t> &cols);
    void add_row(const std::vector<int64_t> &cols, const std::vector<double> &vals);
    // A borrowed view (valid while *this lives unchanged).
    CSRMatrix view() const;
};

// The layered ladder of `depth` levels of two vertices each (n = 2 depth): the rows of level
// k < depth-1 hold both columns of level k + 1 first, then their own column; the last level
// holds only its own columns. A first assignment in storage order leaves the last level
// unmatched, and each of its two augmenting paths climbs down all levels with two choices at
// each: a depth-first search that does not remember the rows it failed from takes 2^depth steps.
Pattern ladder(int64_t depth);

// A 1-D pipeline network of `nodes` nodes (n = 2 nodes unknowns: pressure p_i at 2i, flow q_i
// at 2i + 1): row 2i is node i's continuity (q_{i-1}, q_i), row 2i + 1 the momentum of segment
// i (p_i, q_i, p_{i+1}), the last one (p_{nodes-1}, q_{nodes-1}). Every `spacing` nodes a
// junction couples node i's continuity to the flow of a node far down the line (stored first),
// so that the first assignment slips there and an augmenting path runs along the chain.
Pattern pipeline(int64_t nodes, int64_t spacing, uint64_t seed);

// An m x n pattern with about `per_row` random distinct columns a row (at most n).
Pattern random_pattern(int64_t m, int64_t n, int64_t per_row, uint64_t seed);

}  // namespace luprep_test

#endif  // LUPREP_TESTING_STRUCTURE_FAMILIES_H
