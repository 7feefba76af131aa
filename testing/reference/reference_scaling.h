// An independent transcription of the scalings' definitions in <luprep/scaling.h>, written as
// plainly as they read there (one thread, the norms formed exactly as the header orders their
// operations, the column sums of the 1-norm from per-chunk partial sums kept for every chunk):
// the library must agree with it bit for bit. It leaves out the range rule (the tests that use
// it keep their factors normal) and the start from the matching.
#ifndef LUPREP_TESTING_REFERENCE_SCALING_H
#define LUPREP_TESTING_REFERENCE_SCALING_H

#include <cmath>
#include <cstdint>
#include <vector>

#include <luprep/scaling.h>

namespace luprep_test {

struct ReferenceScaling {
    std::vector<double> r, c;  // symmetric: r holds d, c is empty
    int steps = 0;
    double deviation = 0;
    bool converged = false;
};

// The norms of the rows (R) and columns (C) of Dr A Dc; symmetric: rows only, with d for both.
inline void reference_norms(const CSRMatrix &A, bool one, const std::vector<double> &r,
                            const std::vector<double> &c, std::vector<double> &R,
                            std::vector<double> &C) {
    const int64_t m = A.num_row, n = A.num_col;
    R.assign((size_t)m, 0.0);
    for (int64_t i = 0; i < m; ++i) {
        double agg = 0;
        for (int64_t p = A.row_pointers[i]; p < A.row_pointers[i + 1]; ++p) {
            const double u = std::fabs(A.csr_values[p]) * c[(size_t)A.col_indices[p]];
            agg = one ? agg + u : (u > agg ? u : agg);
        }
        R[(size_t)i] = r[(size_t)i] * agg;
    }
    C.assign((size_t)n, 0.0);
    if (&r == &c) return;
    const int64_t chunk_rows = LUPREP_SCALING_SUM_ROWS;
    const int64_t chunks = (m + chunk_rows - 1) / chunk_rows;
    std::vector<double> total((size_t)n, 0.0);
    for (int64_t k = 0; k < chunks; ++k) {
        std::vector<double> partial((size_t)n, 0.0);
        for (int64_t i = k * chunk_rows; i < m && i < (k + 1) * chunk_rows; ++i) {
            for (int64_t p = A.row_pointers[i]; p < A.row_pointers[i + 1]; ++p) {
                const size_t j = (size_t)A.col_indices[p];
                const double w = std::fabs(A.csr_values[p]) * r[(size_t)i];
                partial[j] = one ? partial[j] + w : (w > partial[j] ? w : partial[j]);
            }
        }
        for (int64_t j = 0; j < n; ++j) {
            const double x = partial[(size_t)j];
            total[(size_t)j] = one ? total[(size_t)j] + x : (x > total[(size_t)j] ? x : total[(size_t)j]);
        }
    }
    for (int64_t j = 0; j < n; ++j) C[(size_t)j] = c[(size_t)j] * total[(size_t)j];
}

// The iterated form from r = c = 1 (no zero-valued or vanishing products expected).
inline ReferenceScaling reference_equilibrate(const CSRMatrix &A, bool one, bool symmetric,
                                              int max_steps, double tol) {
    ReferenceScaling s;
    s.r.assign((size_t)A.num_row, 1.0);
    if (!symmetric) s.c.assign((size_t)A.num_col, 1.0);
    std::vector<double> R, C;
    for (int step = 0;; ++step) {
        std::vector<double> &c = symmetric ? s.r : s.c;
        reference_norms(A, one, s.r, c, R, C);
        double dev = 0;
        auto raise = [&](double norm) {
            if (norm != 0 && std::fabs(1 - norm) > dev) dev = std::fabs(1 - norm);
        };
        for (double x : R) raise(x);
        if (!symmetric) {
            for (double x : C) raise(x);
        }
        s.steps = step;
        s.deviation = dev;
        s.converged = dev <= tol;
        if (s.converged || step == max_steps) return s;
        std::vector<double> r_next = s.r;
        for (size_t i = 0; i < R.size(); ++i) {
            if (R[i] != 0) r_next[i] = s.r[i] / std::sqrt(R[i]);
        }
        if (!symmetric) {
            for (size_t j = 0; j < C.size(); ++j) {
                if (C[j] != 0) s.c[j] = s.c[j] / std::sqrt(C[j]);
            }
        }
        s.r = r_next;
    }
}

}  // namespace luprep_test

#endif  // LUPREP_TESTING_REFERENCE_SCALING_H
