// Properties that the outputs of static pivoting hold whatever the tie rules, checked on the
// arrays of a call: shared by the property tests and the static pivoting fuzz target. Each check
// returns an empty string when the property holds, else a line that names the first row or
// column where it does not.
#ifndef LUPREP_TESTING_PIVOT_PROPERTIES_H
#define LUPREP_TESTING_PIVOT_PROPERTIES_H

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace luprep_test {

// The n x n pattern's rows hold the columns ai[ap[r] .. ap[r+1]-1].
//
// iperm is a permutation of 0 .. n-1; perm[r] is -1 (row r unmatched) or a column c that row r
// holds, with iperm[c] == r; the k-th unmatched column (in increasing order) receives the k-th
// unmatched row.
inline std::string matching_fault(int64_t n, const int64_t *ap, const int64_t *ai,
                                  const int64_t *perm, const int64_t *iperm) {
    const auto at = [](const char *what, int64_t i, int64_t value) {
        return std::string(what) + "[" + std::to_string(i) + "] = " + std::to_string(value);
    };
    std::vector<char> row_taken((size_t)n, 0);
    for (int64_t c = 0; c < n; ++c) {
        const int64_t r = iperm[c];
        if (r < 0 || r >= n) return at("iperm", c, r) + " is outside 0 .. n-1";
        if (row_taken[(size_t)r]) return at("iperm", c, r) + ": the row is given twice";
        row_taken[(size_t)r] = 1;
    }
    for (int64_t r = 0; r < n; ++r) {
        const int64_t c = perm[r];
        if (c == -1) continue;
        if (c < 0 || c >= n) return at("perm", r, c) + " is outside -1 .. n-1";
        if (iperm[c] != r) return at("perm", r, c) + " but " + at("iperm", c, iperm[c]);
        bool held = false;
        for (int64_t k = ap[r]; k < ap[r + 1] && !held; ++k) held = ai[k] == c;
        if (!held) return at("perm", r, c) + ": the row does not hold that column";
    }
    for (int64_t c = 0, r = 0; c < n; ++c) {
        if (perm[iperm[c]] == c) continue;
        while (r < n && perm[r] >= 0) ++r;
        if (r >= n || iperm[c] != r)
            return "unmatched column " + std::to_string(c) + " gets row " +
                   std::to_string(iperm[c]) + ", not the next unmatched row";
        ++r;
    }
    return "";
}

// The factors are numbers >= 0 (infinity allowed), and exactly 1 for an unmatched row and for a
// column that no matched row takes. Call it on outputs whose matching_fault is empty.
inline std::string factor_fault(int64_t n, const int64_t *perm, const int64_t *iperm,
                                const double *row_scale, const double *col_scale) {
    for (int64_t i = 0; i < n; ++i) {
        const std::string index = "[" + std::to_string(i) + "]";
        if (std::isnan(row_scale[i]) || row_scale[i] < 0) return "row_scale" + index + " < 0";
        if (std::isnan(col_scale[i]) || col_scale[i] < 0) return "col_scale" + index + " < 0";
        if (perm[i] < 0 && row_scale[i] != 1.0) return "unmatched row_scale" + index + " != 1";
        if (perm[iperm[i]] != i && col_scale[i] != 1.0)
            return "unmatched col_scale" + index + " != 1";
    }
    return "";
}

// For a complete matching whose duals certify a maximum product (magnitudes of moderate range):
// every scaled entry |a_ij| * row_scale[i] * col_scale[j] is at most 1 + tolerance, and the
// matched ones are within tolerance of 1.
inline std::string scaling_fault(int64_t n, const int64_t *ap, const int64_t *ai, const double *ax,
                                 const int64_t *perm, const double *row_scale,
                                 const double *col_scale, double tolerance) {
    for (int64_t r = 0; r < n; ++r) {
        for (int64_t k = ap[r]; k < ap[r + 1]; ++k) {
            const int64_t c = ai[k];
            const double scaled = std::fabs(ax[k]) * row_scale[r] * col_scale[c];
            const bool bad =
                perm[r] == c ? !(std::fabs(scaled - 1) <= tolerance) : !(scaled <= 1 + tolerance);
            if (bad) {
                return "scaled entry (" + std::to_string(r) + ", " + std::to_string(c) +
                       ") = " + std::to_string(scaled) + (perm[r] == c ? ", matched" : "");
            }
        }
    }
    return "";
}

}  // namespace luprep_test

#endif  // LUPREP_TESTING_PIVOT_PROPERTIES_H
