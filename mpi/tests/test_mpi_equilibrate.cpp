// luprep_mpi_equilibrate against luprep_equilibrate on the assembled matrix, bit for bit: the
// iterated max-norm and 1-norm forms on generated families large enough that the 1-norm's chunks
// of rows are cut by the blocks (even, uneven, empty and reversed cuts, and blocks smaller than
// a chunk, so that a chunk's partial sums pass through several processes), with empty rows and
// columns, a run that does not converge, factors that need the range rule's shift, a run that
// stops before its factors would leave the double range; and the failures: a bad entry on one
// process, a form this face does not compute.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <luprep/mpi.h>
#include <luprep/scaling.h>

#include "mpi_check.h"
#include "testing/generators.h"

using luprep_test::CsrArrays;
using namespace mpi_test;

namespace {

luprep_scaling_params params_for(int norm, int max_steps = 0, double tol = 0) {
    luprep_scaling_params p{};
    p.size = sizeof p;
    p.norm = norm;
    p.max_steps = max_steps;
    p.tol = tol;
    return p;
}

// Rows of every process: the cuts of mpi_check.h, and "small": blocks of 1000 rows from the
// first process on (the last takes the rest), so that one chunk of 4096 rows spans several.
std::vector<std::pair<int64_t, int64_t>> rows_of(const std::string &cut, int64_t n) {
    const int size = size_of();
    if (cut != "small") {
        for (Cut c : kAllCuts)
            if (cut == cut_name(c)) return cut_rows(c, n, size, 7);
    }
    std::vector<std::pair<int64_t, int64_t>> b((size_t)size);
    int64_t first = 0;
    for (int r = 0; r < size; ++r) {
        const int64_t count = r + 1 == size ? n - first : std::min<int64_t>(1000, n - first);
        b[(size_t)r] = {first, count};
        first += count;
    }
    return b;
}

void compare(const std::string &name, const CsrArrays &m, const luprep_scaling_params &p,
             const std::string &cut) {
    g_case = name + " cut " + cut + (p.norm == LUPREP_NORM_ONE ? " 1-norm" : " max-norm");
    const int rank = rank_of();
    const CSRMatrix S = m.view();
    luprep_scaling_result ref{};
    luprep_error ref_error{};
    const int ref_status = luprep_equilibrate(&S, &p, nullptr, &ref, &ref_error);
    const auto blocks = rows_of(cut, m.n);
    LocalBlock local;
    take_block(m, blocks[(size_t)rank].first, blocks[(size_t)rank].second, rank % 2, local);
    luprep_mpi_scaling_result r{};
    luprep_error e{};
    const int status = luprep_mpi_equilibrate(&local.block, &p, nullptr, MPI_COMM_WORLD, &r, &e);
    MPI_CHECK(status == ref_status);
    MPI_CHECK(same_on_all(e, status));
    MPI_CHECK(std::string(e.message) == ref_error.message);
    if (std::string(e.message) != ref_error.message)
        std::fprintf(stderr, "  got      %s\n  expected %s\n", e.message, ref_error.message);
    MPI_CHECK(e.row == ref_error.row && e.col == ref_error.col &&
              e.position == ref_error.position);
    if (ref_status != LUPREP_OK && ref_status != LUPREP_NOT_CONVERGED) {
        MPI_CHECK(r.row_scale == nullptr);
        luprep_free_scaling_result(&ref);
        return;
    }
    const int64_t first = blocks[(size_t)rank].first, count = blocks[(size_t)rank].second;
    MPI_CHECK(r.n == m.n && r.first == first && r.count == count);
    MPI_CHECK(same_bits(r.row_scale, ref.row_scale + first, count));
    MPI_CHECK(same_bits(r.col_scale, ref.col_scale + first, count));
    MPI_CHECK(r.steps == ref.steps && r.converged == ref.converged && r.shift == ref.shift);
    MPI_CHECK(same_bits(&r.deviation, &ref.deviation, 1));
    MPI_CHECK(r.empty_rows == ref.empty_rows && r.empty_cols == ref.empty_cols);
    luprep_mpi_free_scaling_result(&r);
    luprep_free_scaling_result(&ref);
}

// The 1-norm converges slowly on these families: 20 steps show every step's sums at less cost.
void compare_all(const std::string &name, const CsrArrays &m, int max_steps = 0) {
    for (int norm : {LUPREP_NORM_MAX, LUPREP_NORM_ONE})
        for (const char *cut : {"even", "uneven", "empty", "reversed", "one_holds", "small"})
            compare(name, m,
                    params_for(norm, max_steps == 0 && norm == LUPREP_NORM_ONE ? 20 : max_steps),
                    cut);
}

// Rows 3 and n-5 emptied, and column 7 (a matrix with empty rows and columns).
CsrArrays with_holes(CsrArrays m) {
    CsrArrays out;
    out.n = m.n;
    for (int64_t i = 0; i < m.n; ++i) {
        for (int64_t p = m.row_pointers[(size_t)i]; p < m.row_pointers[(size_t)i + 1]; ++p) {
            if (i == 3 || i == m.n - 5 || m.col_indices[(size_t)p] == 7) continue;
            out.col_indices.push_back(m.col_indices[(size_t)p]);
            out.values.push_back(m.values[(size_t)p]);
        }
        out.row_pointers.push_back((int64_t)out.col_indices.size());
    }
    return out;
}

// Rows 0 .. 15 keep only an entry in column 0: an over-determined part without total support,
// on which the 1-norm's factors drift apart until they would leave the double range.
CsrArrays drifting(CsrArrays m) {
    CsrArrays out;
    out.n = m.n;
    for (int64_t i = 0; i < m.n; ++i) {
        for (int64_t p = m.row_pointers[(size_t)i]; p < m.row_pointers[(size_t)i + 1]; ++p) {
            const int64_t j = m.col_indices[(size_t)p];
            if (i < 16 && p > m.row_pointers[(size_t)i]) continue;
            out.col_indices.push_back(i < 16 ? 0 : j);
            out.values.push_back(m.values[(size_t)p]);
        }
        out.row_pointers.push_back((int64_t)out.col_indices.size());
    }
    return out;
}

void test_identity() {
    using luprep_test::Family;
    compare_all("wide_range", luprep_test::generate(Family::wide_range, 9000, 3));
    compare_all("grid2d", luprep_test::generate(Family::grid2d, 10000, 4));
    compare_all("circuit", luprep_test::generate(Family::circuit, 6000, 5));
    compare_all("holes", with_holes(luprep_test::generate(Family::wide_range, 5000, 6)));
    compare_all("order 1", luprep_test::generate(Family::wide_range, 1, 6));
    // Stopped after a few steps: not converged, the factors of the last step.
    compare_all("three steps", luprep_test::generate(Family::circuit, 5000, 8), 3);
    // Magnitudes near both ends of the double range: products |a_ij| r_i vanish, and the
    // iteration stops before a column factor would overflow.
    CsrArrays extreme = luprep_test::generate(Family::wide_range, 5000, 9);
    for (size_t k = 0; k < extreme.values.size(); ++k)
        extreme.values[k] *= (k % 3 == 0) ? 1e-290 : (k % 3 == 1 ? 1e290 : 1.0);
    compare_all("extreme", extreme, 5);
    // Every process stops before the same update, naming the same factor.
    const CsrArrays drift = drifting(luprep_test::generate(Family::circuit, 9000, 11));
    for (const char *cut : {"even", "reversed", "small"})  // 1000 steps each: three cuts
        compare("drifting", drift, params_for(LUPREP_NORM_ONE, 100000), cut);
    // ... with the last factors that can be normal, and the stop said in the status
    g_case = "drifting stops";
    const auto blocks = rows_of("uneven", drift.n);
    LocalBlock local;
    take_block(drift, blocks[(size_t)rank_of()].first, blocks[(size_t)rank_of()].second, 0, local);
    luprep_mpi_scaling_result r{};
    luprep_error e{};
    const luprep_scaling_params p = params_for(LUPREP_NORM_ONE, 100000);
    const int status = luprep_mpi_equilibrate(&local.block, &p, nullptr, MPI_COMM_WORLD, &r, &e);
    MPI_CHECK(status == LUPREP_NOT_CONVERGED && r.steps < 100000);
    MPI_CHECK(std::string(e.message).find("outside the normal range") != std::string::npos);
    for (int64_t k = 0; k < r.count; ++k)
        MPI_CHECK(std::isnormal(r.row_scale[k]) && std::isnormal(r.col_scale[k]));
    luprep_mpi_free_scaling_result(&r);
}

void test_failures() {
    CsrArrays m = luprep_test::generate(luprep_test::Family::wide_range, 5000, 10);
    CsrArrays bad = m;
    bad.values[(size_t)bad.row_pointers[4990]] = std::nan("");
    bad.values[(size_t)bad.row_pointers[4995]] = INFINITY;
    for (const char *cut : {"even", "reversed", "small"})
        compare("NaN late", bad, params_for(LUPREP_NORM_ONE), cut);
    bad = m;
    bad.col_indices[(size_t)bad.row_pointers[2500] + 1] = -3;
    for (const char *cut : {"even", "uneven"}) compare("column -3", bad, params_for(LUPREP_NORM_MAX), cut);
    // Forms this face does not compute, and a bad tolerance.
    g_case = "forms";
    const int rank = rank_of();
    const auto blocks = rows_of("even", m.n);
    LocalBlock local;
    take_block(m, blocks[(size_t)rank].first, blocks[(size_t)rank].second, 0, local);
    luprep_scaling_params p = params_for(LUPREP_NORM_MAX);
    p.symmetric = 1;
    luprep_mpi_scaling_result r{};
    luprep_error e{};
    int status = luprep_mpi_equilibrate(&local.block, &p, nullptr, MPI_COMM_WORLD, &r, &e);
    MPI_CHECK(status == LUPREP_ERR_INVALID_ARGUMENT && same_on_all(e, status));
    p = params_for(LUPREP_NORM_MAX, 0, -1.0);
    status = luprep_mpi_equilibrate(&local.block, &p, nullptr, MPI_COMM_WORLD, &r, &e);
    MPI_CHECK(status == LUPREP_ERR_INVALID_ARGUMENT && same_on_all(e, status));
    // A null parameter record is the default form.
    status = luprep_mpi_equilibrate(&local.block, nullptr, nullptr, MPI_COMM_WORLD, &r, nullptr);
    MPI_CHECK(status == LUPREP_OK && r.converged == 1);
    luprep_mpi_free_scaling_result(&r);
    luprep_mpi_free_scaling_result(&r);
}

}  // namespace

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    test_identity();
    test_failures();
    return finish("test_mpi_equilibrate");
}
