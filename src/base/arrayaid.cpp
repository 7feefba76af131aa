// Vector utilities for checking a solve: random test vectors, row-sum right-hand sides, norms and
// differences.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>

#include <luprep/arrayaid.h>
#include <luprep/malloc.h>

#include "base/random_draws.h"

namespace luprep::detail {
namespace {

constexpr double kRealLow = -1e19;  // random_vector's range [-1e19, 1e19)
constexpr double kRealHigh = 1e19;

// random_sp_vector: zero_dist, mag_dist over [min_abs, max_abs) (linear, so about nine in ten
// magnitudes lie above 1e15), sign_dist.
constexpr double kZeroProbability = 0.6;
constexpr double min_abs = 1e-16;
constexpr double max_abs = 1e16;  // max_abs - min_abs rounds to 1e16: the width is 1e16
constexpr double kPositiveProbability = 0.5;

// The device rd of random_sp_vector, opened on first use and closed when the process ends.
std::random_device &sp_device() {
    static std::random_device rd(kRandomDeviceToken);
    return rd;
}

// Seeds a fresh generator from one value of a newly opened device and fills vector with it; the
// device is closed on the way out, also when reading it threw (before anything was written).
template <class T>
void fill_fresh(void (*fill)(std::mt19937 &, T *, int64_t), T *vector, int64_t size) {
    std::random_device rd(kRandomDeviceToken);
    std::mt19937 gen(rd());
    fill(gen, vector, size);
}

}  // namespace

void fill_int_vector(std::mt19937 &gen, int64_t *vector, int64_t size) {
    for (int64_t i = 0; i < size; ++i) vector[i] = draw_percent(gen);  // dis
}

void fill_real_vector(std::mt19937 &gen, double *vector, int64_t size) {
    for (int64_t i = 0; i < size; ++i) vector[i] = draw_real(gen, kRealLow, kRealHigh);  // dis
}

void fill_sp_vector(std::mt19937 &gen, double *vector, int64_t size) {
    for (int64_t i = 0; i < size; ++i) {
        if (draw_bernoulli(gen, kZeroProbability)) {  // zero_dist
            vector[i] = 0.0;
            continue;
        }
        const double magnitude = draw_real(gen, min_abs, max_abs);  // mag_dist
        vector[i] =
            draw_bernoulli(gen, kPositiveProbability) ? magnitude : -magnitude;  // sign_dist
    }
}

// Function-local statics are initialised exactly once even when several threads arrive together,
// and an initialisation that exits by an exception is tried again on the next call. The
// generator's initialiser creates the device first, so a device that opened stays open when the
// read failed, and only the read (with the seeding) is repeated.
std::mt19937 &sp_generator() {
    static std::mt19937 gen(sp_device()());
    return gen;
}

}  // namespace luprep::detail

using luprep::detail::fill_int_vector;
using luprep::detail::fill_real_vector;

extern "C" void random_int_vector(int64_t *vector, int64_t size) {
    luprep::detail::fill_fresh(fill_int_vector, vector, size);
}

extern "C" void random_vector(double *vector, int64_t size) {
    luprep::detail::fill_fresh(fill_real_vector, vector, size);
}

extern "C" void random_sp_vector(double *vector, int64_t size) {
    luprep::detail::fill_sp_vector(luprep::detail::sp_generator(), vector, size);
}

// b[i] = csr_values[row_pointers[i]] + ... + csr_values[row_pointers[i+1]-1], added from 0.0 in
// storage order, so that A * ones = b up to rounding.
extern "C" double *init_b(CSRMatrix *A) {
    const int64_t n = A->num_row;
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    double *b = static_cast<double *>(lu_malloc(count * sizeof(double)));
    const int64_t *Ap = A->row_pointers;
    const double *Ax = A->csr_values;
    for (int64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int64_t k = Ap[i]; k < Ap[i + 1]; ++k) sum += Ax[k];
        b[i] = sum;
    }
    return b;
}

// b[row_idx[k]] += values[k] column after column, each column in storage order.
extern "C" void init_b_csc(const CSC *A, double *b) {
    const int64_t *Ap = A->col_ptr;
    const int64_t *Ai = A->row_idx;
    const double *Ax = A->values;
    for (int64_t j = 0; j < A->num_col; ++j) {
        for (int64_t k = Ap[j]; k < Ap[j + 1]; ++k) b[Ai[k]] += Ax[k];
    }
}

// No scaling: a sum of squares beyond the double range gives +inf. NaN propagates.
extern "C" double l2_norm(const double *vector, int64_t size) {
    double sum = 0.0;
    for (int64_t i = 0; i < size; ++i) sum += vector[i] * vector[i];
    return std::sqrt(sum);
}

extern "C" double l1_norm(const double *vector, int64_t size) {
    double sum = 0.0;
    for (int64_t i = 0; i < size; ++i) sum += std::fabs(vector[i]);
    return sum;
}

// A NaN element makes the norm NaN: a plain running maximum would let the next element replace
// it (every comparison with NaN is false), and a residual polluted by NaN would look small.
extern "C" double l_inf_norm(const double *vector, int64_t size) {
    double norm = 0.0;
    for (int64_t i = 0; i < size; ++i) {
        const double a = std::fabs(vector[i]);
        if (std::isnan(a)) return a;
        if (!(a < norm)) norm = a;
    }
    return norm;
}

// Both operands are read before r[i] is written, so r may be x or y.
extern "C" void vector_sub(const double *x, const double *y, double *r, int64_t n) {
    for (int64_t i = 0; i < n; ++i) r[i] = x[i] - y[i];
}
