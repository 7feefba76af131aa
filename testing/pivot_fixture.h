// Test fixture: small CSR matrices written as rows of (column, value) pairs, and a call of the
// status-returning static pivoting that hands back the four outputs as vectors.
#ifndef LUPREP_TESTING_PIVOT_FIXTURE_H
#define LUPREP_TESTING_PIVOT_FIXTURE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <luprep/pivot.h>

namespace luprep_test {

struct Entry {
    int64_t col;
    double value;
};

// An n x n matrix in compressed-row form that owns its arrays; rows keep the given order.
struct TestMatrix {
    std::vector<int64_t> ap{0};
    std::vector<int64_t> ai;
    std::vector<double> ax;

    static TestMatrix from_rows(const std::vector<std::vector<Entry>> &rows) {
        TestMatrix m;
        for (const auto &row : rows) {
            for (const Entry &e : row) {
                m.ai.push_back(e.col);
                m.ax.push_back(e.value);
            }
            m.ap.push_back((int64_t)m.ai.size());
        }
        return m;
    }

    int64_t n() const { return (int64_t)ap.size() - 1; }

    // A view for the library; the record is only read.
    CSRMatrix csr() const {
        return CSRMatrix{n(),
                         n(),
                         (int64_t)ai.size(),
                         const_cast<int64_t *>(ap.data()),
                         const_cast<int64_t *>(ai.data()),
                         const_cast<double *>(ax.data())};
    }
};

struct PivotResult {
    int status = -1;
    std::string message;
    luprep_pivot_stats stats{};
    std::vector<int64_t> perm, iperm;
    std::vector<double> row_scale, col_scale;
};

// Copies the n elements of each output of a successful call into r and frees the arrays.
inline void take_outputs(int64_t n, int64_t *perm, int64_t *iperm, double *row_scale,
                         double *col_scale, PivotResult &r) {
    r.perm.assign(perm, perm + n);
    r.iperm.assign(iperm, iperm + n);
    r.row_scale.assign(row_scale, row_scale + n);
    r.col_scale.assign(col_scale, col_scale + n);
    std::free(perm);
    std::free(iperm);
    std::free(row_scale);
    std::free(col_scale);
}

// Runs luprep_pivot with `options` (null: the defaults) on a record, copying the outputs and
// freeing them; message is the error's message (empty on success).
inline PivotResult pivot(const CSRMatrix &csr, const luprep_options *options = nullptr) {
    PivotResult r;
    luprep_pivot_result result;
    luprep_error error;
    r.status = luprep_pivot(&csr, options, &result, &error);
    r.message = error.message;
    if (r.status == LUPREP_OK) {
        r.stats = result.stats;
        take_outputs(result.n, result.perm, result.iperm, result.row_scale, result.col_scale, r);
    }
    return r;
}

inline PivotResult pivot(const TestMatrix &m) {
    return pivot(m.csr());
}

// Whether two calls gave the same status, matching counts and outputs, bit for bit (so that
// -0.0 and NaN count).
inline bool same_outputs(const PivotResult &x, const PivotResult &y) {
    const auto same_bits = [](const std::vector<double> &a, const std::vector<double> &b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
    };
    return x.status == y.status &&
           x.stats.matched_first_assignment == y.stats.matched_first_assignment &&
           x.stats.matched_second_pass == y.stats.matched_second_pass && x.perm == y.perm &&
           x.iperm == y.iperm && same_bits(x.row_scale, y.row_scale) &&
           same_bits(x.col_scale, y.col_scale);
}

}  // namespace luprep_test

#endif  // LUPREP_TESTING_PIVOT_FIXTURE_H
