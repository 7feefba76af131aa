// luprep_mpi_pivot against luprep_pivot on the assembled matrix, bit for bit: generated families
// and the shipped example, cut into even, uneven, empty and reversed blocks, gathered to the
// first or the last process, with each process's part or the whole arrays; and the failures:
// a bad entry in one process's rows, a bad block on one process, a layout that does not tile
// the rows, the gathering process out of memory. Every process computes the reference itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <luprep/matrix_market.h>
#include <luprep/mpi.h>

#include "mpi_check.h"
#include "testing/generators.h"
#include "testing/pivot_fixture.h"

#ifdef LUPREP_MPI_FAILING_MALLOC
// malloc replaced (glibc's own behind it) so that the root's allocation of one size can fail.
extern "C" void *__libc_malloc(size_t size);
namespace {
size_t g_fail_size = 0;  // an allocation of at least this many bytes fails; 0: none
}
extern "C" void *malloc(size_t size) {
    if (g_fail_size != 0 && size >= g_fail_size) return nullptr;
    return __libc_malloc(size);
}
#endif

using luprep_test::CsrArrays;
using namespace mpi_test;

namespace {

struct Reference {
    int status = LUPREP_OK;
    luprep_pivot_result result{};
    luprep_error error{};
    ~Reference() { luprep_free_pivot_result(&result); }
};

// Every process's own call of luprep_pivot on the whole matrix.
void reference(const CsrArrays &m, Reference &ref) {
    const CSRMatrix S = m.view();
    ref.status = luprep_pivot(&S, nullptr, &ref.result, &ref.error);
}

// One distributed call under a cut, a root and a mode, compared with the reference.
void compare(const CsrArrays &m, const Reference &ref, Cut cut, int root, int flags,
             int threads) {
    const int rank = rank_of(), size = size_of();
    const auto blocks = cut_rows(cut, m.n, size, (uint64_t)m.n);
    LocalBlock local;
    take_block(m, blocks[(size_t)rank].first, blocks[(size_t)rank].second, rank % 3, local);
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = threads;
    luprep_mpi_pivot_result r{};
    luprep_error e{};
    const int status = luprep_mpi_pivot(&local.block, root, flags, &options, MPI_COMM_WORLD, &r, &e);
    MPI_CHECK(status == ref.status);
    MPI_CHECK(same_on_all(e, status));
    if (status != LUPREP_OK || ref.status != LUPREP_OK) {
        MPI_CHECK(e.status == ref.error.status && e.row == ref.error.row &&
                  e.col == ref.error.col && e.position == ref.error.position);
        MPI_CHECK(std::string(e.message) == ref.error.message);
        MPI_CHECK(r.perm == nullptr && r.count == 0);
        return;
    }
    const bool whole = (flags & LUPREP_MPI_WHOLE) != 0;
    const int64_t first = whole ? 0 : blocks[(size_t)rank].first;
    const int64_t count = whole ? m.n : blocks[(size_t)rank].second;
    MPI_CHECK(r.n == m.n && r.first == first && r.count == count);
    MPI_CHECK(r.perm != nullptr && r.iperm != nullptr && r.row_scale && r.col_scale);
    MPI_CHECK(same_bits(r.perm, ref.result.perm + first, count));
    MPI_CHECK(same_bits(r.iperm, ref.result.iperm + first, count));
    MPI_CHECK(same_bits(r.row_scale, ref.result.row_scale + first, count));
    MPI_CHECK(same_bits(r.col_scale, ref.result.col_scale + first, count));
    MPI_CHECK(r.matched == ref.result.matched);
    MPI_CHECK(r.stats.searches == ref.result.stats.searches &&
              r.stats.matched_by_search == ref.result.stats.matched_by_search);
    luprep_mpi_free_pivot_result(&r);
    MPI_CHECK(r.perm == nullptr);
}

// Every cut, both roots, both modes.
void compare_all(const std::string &name, const CsrArrays &m) {
    Reference ref;
    reference(m, ref);
    const int size = size_of();
    for (Cut cut : kAllCuts) {
        for (int root : {0, size - 1}) {
            for (int flags : {0, (int)LUPREP_MPI_WHOLE}) {
                g_case = name + " cut " + cut_name(cut) + " root " + std::to_string(root) +
                         (flags ? " whole" : " part");
                compare(m, ref, cut, root, flags, flags ? 3 : 1);
            }
        }
    }
}

CsrArrays from_rows(const std::vector<std::vector<luprep_test::Entry>> &rows) {
    return copy_of(luprep_test::TestMatrix::from_rows(rows).csr());
}

void test_identity() {
    using luprep_test::Family;
    const struct {
        Family family;
        int64_t n;
    } cases[] = {{Family::dominant_diagonal, 3000}, {Family::wide_range, 2500},
                 {Family::grid2d, 1600},            {Family::grid3d, 1000},
                 {Family::circuit, 2000},           {Family::layered, 1200},
                 {Family::all_equal, 1500},         {Family::wide_range, 7}};
    for (const auto &c : cases)
        compare_all(std::string(luprep_test::family_name(c.family)) + " n " +
                        std::to_string(c.n),
                    luprep_test::generate(c.family, c.n, 29));
    // The small worked cases: order 0 and 1, an incomplete matching, a path through a zero.
    compare_all("order 0", from_rows({}));
    compare_all("order 1", from_rows({{{0, -5.0}}}));
    compare_all("incomplete", from_rows({{{0, 2.0}}, {{0, 4.0}}, {{0, 1.0}, {1, 3.0}, {2, 8.0}}}));
    compare_all("through a zero",
                from_rows({{{0, 1.0}}, {{0, 32.0}, {1, 1.0}}, {{1, 1.0}, {2, 0.0}}}));
    // The shipped example, read by the single-process reader.
    CSRMatrix A{};
    luprep_error e{};
    MPI_CHECK(luprep_mm_read(LUPREP_EXAMPLE_PATH, nullptr, &A, nullptr, &e) == LUPREP_MM_OK);
    const CsrArrays kkt = copy_of(A);
    luprep_free_csr_matrix(&A);
    compare_all("kkt8.mtx", kkt);
}

// Faults in the entries of one process's rows: luprep_pivot's verdict on the assembled matrix,
// the same on every process.
void test_entry_faults() {
    CsrArrays base = luprep_test::generate(luprep_test::Family::wide_range, 400, 7);
    const int64_t last = base.n - 3;  // a row of the last process under every cut
    struct Fault {
        const char *name;
        void (*apply)(CsrArrays &, int64_t);
    } faults[] = {
        {"zero row", [](CsrArrays &m, int64_t r) {
             for (int64_t p = m.row_pointers[r]; p < m.row_pointers[r + 1]; ++p) m.values[p] = 0;
         }},
        {"column out of range",
         [](CsrArrays &m, int64_t r) { m.col_indices[m.row_pointers[r]] = m.n + 4; }},
        {"infinite value",
         [](CsrArrays &m, int64_t r) { m.values[m.row_pointers[r + 1] - 1] = 1.0 / 0.0; }},
        {"repeated column", [](CsrArrays &m, int64_t r) {
             m.col_indices[m.row_pointers[r] + 1] = m.col_indices[m.row_pointers[r]];
         }},
        {"empty row", [](CsrArrays &m, int64_t r) {
             const int64_t p = m.row_pointers[r], q = m.row_pointers[r + 1];
             m.col_indices.erase(m.col_indices.begin() + p, m.col_indices.begin() + q);
             m.values.erase(m.values.begin() + p, m.values.begin() + q);
             for (int64_t i = r + 1; i <= m.n; ++i) m.row_pointers[i] -= q - p;
         }},
    };
    for (const Fault &f : faults) {
        CsrArrays m = base;
        f.apply(m, last);
        Reference ref;
        reference(m, ref);
        MPI_CHECK(ref.status != LUPREP_OK);
        for (Cut cut : kAllCuts) {
            g_case = std::string(f.name) + " cut " + cut_name(cut);
            compare(m, ref, cut, 0, 0, 1);
        }
    }
}

// Faults of one process's block or of the layout: found before anything is gathered, the same
// error on every process.
void test_block_faults() {
    const int rank = rank_of(), size = size_of();
    const CsrArrays m = luprep_test::generate(luprep_test::Family::dominant_diagonal, 300, 3);
    const auto blocks = cut_rows(Cut::even, m.n, size, 0);
    const int culprit = size - 1;
    struct Case {
        const char *name;
        int status;
        void (*spoil)(LocalBlock &);
    } cases[] = {
        {"decreasing row pointer", LUPREP_ERR_DECREASING_ROWPTR,
         [](LocalBlock &b) { b.row_pointers[2] = b.row_pointers[1] - 1; }},
        {"negative first pointer", LUPREP_ERR_ROWPTR_RANGE,
         [](LocalBlock &b) { b.row_pointers[0] = -1; }},
        {"null values", LUPREP_ERR_NULL_ARGUMENT, [](LocalBlock &b) { b.block.values = nullptr; }},
        {"other order", LUPREP_ERR_ROW_BLOCKS, [](LocalBlock &b) { b.block.n += 1; }},
        {"gap between blocks", LUPREP_ERR_ROW_BLOCKS, [](LocalBlock &b) {
             b.block.first_row += 1;
             b.block.num_rows -= 1;
         }},
        {"overlapping blocks", LUPREP_ERR_ROW_BLOCKS, [](LocalBlock &b) {
             b.block.first_row -= 1;  // the row pointers still describe its own rows
         }},
        {"negative row count", LUPREP_ERR_NEGATIVE_SIZE,
         [](LocalBlock &b) { b.block.num_rows = -2; }},
    };
    for (const Case &c : cases) {
        g_case = c.name;
        LocalBlock local;
        take_block(m, blocks[(size_t)rank].first, blocks[(size_t)rank].second, 0, local);
        if (rank == culprit) c.spoil(local);
        if (size == 1 && c.status == LUPREP_ERR_ROW_BLOCKS && std::string(c.name) == "other order")
            continue;  // one process cannot disagree with itself
        luprep_mpi_pivot_result r{};
        luprep_error e{};
        const int status = luprep_mpi_pivot(&local.block, 0, 0, nullptr, MPI_COMM_WORLD, &r, &e);
        MPI_CHECK(status == c.status);
        MPI_CHECK(same_on_all(e, status));
        MPI_CHECK(r.perm == nullptr);
        MPI_CHECK(e.message[0] != '\0');
    }
    // A null block on one process.
    g_case = "null block";
    LocalBlock local;
    take_block(m, blocks[(size_t)rank].first, blocks[(size_t)rank].second, 0, local);
    luprep_mpi_pivot_result r{};
    luprep_error e{};
    int status = luprep_mpi_pivot(rank == culprit ? nullptr : &local.block, 0, 0, nullptr,
                                  MPI_COMM_WORLD, &r, &e);
    MPI_CHECK(status == LUPREP_ERR_NULL_ARGUMENT && same_on_all(e, status));
    // The call still works afterwards, and a null error record is allowed.
    g_case = "after the faults";
    status = luprep_mpi_pivot(&local.block, size - 1, 0, nullptr, MPI_COMM_WORLD, &r, nullptr);
    MPI_CHECK(status == LUPREP_OK && r.matched == m.n);
    luprep_mpi_free_pivot_result(&r);
    luprep_mpi_free_pivot_result(&r);  // a second release does nothing
}

#ifdef LUPREP_MPI_FAILING_MALLOC
// The root cannot allocate the assembled matrix (an allocation of nnz doubles or more fails
// there):
// every process returns its out-of-memory error.
void test_root_out_of_memory() {
    const int rank = rank_of(), size = size_of();
    const CsrArrays m = luprep_test::generate(luprep_test::Family::wide_range, 5000, 11);
    const auto blocks = cut_rows(Cut::uneven, m.n, size, 5);
    LocalBlock local;
    take_block(m, blocks[(size_t)rank].first, blocks[(size_t)rank].second, 0, local);
    for (int root : {0, size - 1}) {
        g_case = "root out of memory, root " + std::to_string(root);
        if (rank == root) g_fail_size = (size_t)m.nnz() * sizeof(double);
        luprep_mpi_pivot_result r{};
        luprep_error e{};
        const int status = luprep_mpi_pivot(&local.block, root, 0, nullptr, MPI_COMM_WORLD, &r, &e);
        g_fail_size = 0;
        MPI_CHECK(status == LUPREP_ERR_OUT_OF_MEMORY);
        MPI_CHECK(same_on_all(e, status));
        // One process pivots its own block without gathering: then static pivoting's own
        // working memory (more than nnz doubles) cannot be had.
        if (size > 1)
            MPI_CHECK(std::string(e.message).find("gathering process") != std::string::npos);
    }
}
#endif

}  // namespace

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    test_identity();
    test_entry_faults();
    test_block_faults();
#ifdef LUPREP_MPI_FAILING_MALLOC
    test_root_out_of_memory();
#endif
    return finish("test_mpi_pivot");
}
