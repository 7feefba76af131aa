// Files that let another program see exactly the matrices the benchmark measured: NumPy .npy
// arrays (little-endian int64 / float64, format 1.0) of the compressed-row arrays and of the
// matching found, and Matrix Market coordinate files with values printed to round-trip exactly.
#ifndef LUPREP_BENCH_EXPORT_H
#define LUPREP_BENCH_EXPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "testing/generators.h"

namespace luprep::bench {

using luprep_test::CsrArrays;

// Writes a one-dimensional .npy file; returns false (with errno set) when writing fails.
bool write_npy(const std::string &path, const std::vector<int64_t> &data);
bool write_npy(const std::string &path, const std::vector<double> &data);

// Writes a as "%%MatrixMarket matrix coordinate real general", 1-based, row by row in storage
// order, each value in its shortest form that reads back to the same double.
bool write_matrix_market(const std::string &path, const CsrArrays &a);

// Writes prefix + ".indptr.npy", ".indices.npy", ".data.npy" and, when perm is not empty,
// ".perm.npy". Returns false when a file cannot be written.
bool write_arrays(const std::string &prefix, const CsrArrays &a, const std::vector<int64_t> &perm);

}  // namespace luprep::bench

#endif  // LUPREP_BENCH_EXPORT_H
