// luprep_mpi_read against luprep_mm_read, bit for bit: every process compares its block with
// its rows of the single-process result, and the info records; files of every symmetry and
// field, with comments between entries, repeats, entries stored with their mirror, explicit
// zeros, shuffled lines, a last line without its newline, a gzip file (read by process 0 alone);
// even and uneven cuts; and failures on the line of one process's part (a bad line, an index
// out of range, more or fewer entries than declared, a sum that overflows), the same error with
// the same line on every process.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <luprep/matrix_market.h>
#include <luprep/mpi.h>

#include "mpi_check.h"
#include "testing/generators.h"
#include "testing/scratch_dir.h"

using namespace mpi_test;

namespace {

std::string g_dir;  // a folder every process sees (made by process 0)

// Process 0 writes `text` to dir/name; everyone gets the path once it is there.
std::string put(const std::string &name, const std::string &text) {
    const std::string path = g_dir + "/" + name;
    if (rank_of() == 0) std::ofstream(path, std::ios::binary) << text;
    MPI_Barrier(MPI_COMM_WORLD);
    return path;
}

// The distributed read of path under a cut (-1: even) against the single-process read.
void compare(const std::string &path, bool uneven) {
    const int rank = rank_of(), size = size_of();
    CSRMatrix A{};
    luprep_mm_info ref_info{};
    luprep_error ref_error{};
    const int ref_status = luprep_mm_read(path.c_str(), nullptr, &A, &ref_info, &ref_error);
    int64_t num_rows = -1;
    std::vector<std::pair<int64_t, int64_t>> blocks;
    if (ref_status == LUPREP_OK) {
        blocks = cut_rows(uneven ? Cut::uneven : Cut::even, A.num_row, size, 3);
        if (uneven) num_rows = blocks[(size_t)rank].second;
    }
    luprep_mpi_block b{};
    luprep_mm_info info{};
    luprep_error e{};
    const int status = luprep_mpi_read(path.c_str(), num_rows, nullptr, MPI_COMM_WORLD, &b, &info, &e);
    MPI_CHECK(status == ref_status);
    MPI_CHECK(same_on_all(e, status));
    if (status != LUPREP_OK || ref_status != LUPREP_OK) {
        MPI_CHECK(e.line == ref_error.line && e.status == ref_error.status);
        MPI_CHECK(std::string(e.message) == ref_error.message);
        if (std::string(e.message) != ref_error.message)
            std::fprintf(stderr, "  got      %s\n  expected %s\n", e.message, ref_error.message);
        MPI_CHECK(b.row_pointers == nullptr);
        luprep_free_csr_matrix(&A);
        return;
    }
    const int64_t first = blocks[(size_t)rank].first, rows = blocks[(size_t)rank].second;
    MPI_CHECK(b.n == A.num_row && b.first_row == first && b.num_rows == rows);
    const int64_t base = A.row_pointers[first];
    bool same = b.row_pointers[0] == 0;
    for (int64_t i = 0; i <= rows && same; ++i)
        same = b.row_pointers[i] == A.row_pointers[first + i] - base;
    MPI_CHECK(same);
    if (same) {
        MPI_CHECK(same_bits(b.col_indices, A.col_indices + base, b.row_pointers[rows]));
        MPI_CHECK(same_bits(b.values, A.csr_values + base, b.row_pointers[rows]));
    }
    MPI_CHECK(std::string(info.field) == ref_info.field);
    MPI_CHECK(std::string(info.symmetry) == ref_info.symmetry);
    MPI_CHECK(info.declared_entries == ref_info.declared_entries);
    MPI_CHECK(info.expanded_entries == ref_info.expanded_entries);
    MPI_CHECK(info.repeats_summed == ref_info.repeats_summed);
    MPI_CHECK(info.explicit_zeros == ref_info.explicit_zeros);
    MPI_CHECK(info.complex_magnitudes == ref_info.complex_magnitudes);
    MPI_CHECK(info.compressed == ref_info.compressed);
    MPI_CHECK(info.lines == ref_info.lines);
    MPI_CHECK(info.bytes_read == ref_info.bytes_read);
    MPI_CHECK(info.mirror_pairs_summed == ref_info.mirror_pairs_summed);
    MPI_CHECK(info.first_mirror_pair_line == ref_info.first_mirror_pair_line);
    luprep_mpi_free_block(&b);
    luprep_free_csr_matrix(&A);
}

void compare_cuts(const std::string &name, const std::string &path) {
    for (bool uneven : {false, true}) {
        g_case = name + (uneven ? " uneven" : " even");
        compare(path, uneven);
    }
}

// A general file of a generated matrix with its lines in a shuffled order, comments among them.
std::string shuffled(const luprep_test::CsrArrays &m, uint64_t seed) {
    std::vector<std::string> lines;
    char buf[96];
    for (int64_t i = 0; i < m.n; ++i)
        for (int64_t p = m.row_pointers[i]; p < m.row_pointers[i + 1]; ++p) {
            std::snprintf(buf, sizeof buf, "%lld %lld %.17g\n", (long long)i + 1,
                          (long long)m.col_indices[p] + 1, m.values[p]);
            lines.push_back(buf);
        }
    uint64_t s = seed;
    for (size_t k = lines.size(); k > 1; --k) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(lines[k - 1], lines[(s >> 33) % k]);
    }
    std::string text = "%%MatrixMarket matrix coordinate real general\n% shuffled\n";
    text += std::to_string(m.n) + " " + std::to_string(m.n) + " " +
            std::to_string(lines.size()) + "\n";
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k % 97 == 5) text += "% a comment between entries\n\n";
        text += lines[k];
    }
    return text;
}

void test_identity() {
    using luprep_test::Family;
    // Generated matrices written by the library's writer (rows in order), and shuffled.
    for (Family f : {Family::wide_range, Family::grid3d, Family::circuit}) {
        const luprep_test::CsrArrays m = luprep_test::generate(f, 3000, 17);
        const std::string name = luprep_test::family_name(f);
        const std::string path = g_dir + "/" + name + ".mtx";
        if (rank_of() == 0) {
            const CSRMatrix v = m.view();
            MPI_CHECK(luprep_write_matrix_market(path.c_str(), &v, LUPREP_MM_FIELD_REAL, nullptr,
                                                 nullptr) == LUPREP_OK);
            MPI_CHECK(luprep_write_matrix_market((path + ".gz").c_str(), &v,
                                                 LUPREP_MM_FIELD_REAL, nullptr,
                                                 nullptr) == LUPREP_OK);
        }
        MPI_Barrier(MPI_COMM_WORLD);
        compare_cuts(name, path);
        compare_cuts(name + " gzip", path + ".gz");
        compare_cuts(name + " shuffled", put(name + "_shuffled.mtx", shuffled(m, 5)));
    }
    compare_cuts("kkt8.mtx", LUPREP_EXAMPLE_PATH);
    // Small files of every kind; repeats and mirrors where they test the order rules.
    const struct {
        const char *name, *text;
    } files[] = {
        {"symmetric repeats and pairs",
         "%%MatrixMarket matrix coordinate real symmetric\n5 5 9\n2 1 1.5\n1 1 4\n3 2 -2\n"
         "1 2 0.25\n5 5 0\n4 3 7\n2 1 1e-3\n% late comment\n5 4 2\n3 3 1\n"},
        {"skew", "%%MatrixMarket matrix coordinate real skew-symmetric\n4 4 4\n2 1 3\n3 1 -1\n"
                 "4 2 2.5\n4 3 8\n"},
        {"hermitian", "%%MatrixMarket matrix coordinate complex hermitian\n3 3 4\n1 1 2 0\n"
                      "2 1 1 1\n3 2 0 -4\n3 1 3 4\n"},
        {"complex general repeats",
         "%%MatrixMarket matrix coordinate complex general\n3 3 5\n1 1 3 4\n2 2 1 0\n1 1 -3 -4\n"
         "3 1 0 2\n3 3 1 1\n"},
        {"pattern", "%%MatrixMarket matrix coordinate pattern general\n4 4 6\n1 2\n2 1\n3 3\n"
                    "4 4\n1 2\n4 1\n"},
        {"integer no final newline",
         "%%MatrixMarket matrix coordinate integer general\n3 3 3\n3 3 7\n1 1 -2\n2 2 5"},
        {"empty rows", "%%MatrixMarket matrix coordinate real general\n6 6 2\n6 1 1\n1 6 2\n"},
        {"no entries", "%%MatrixMarket matrix coordinate real general\n3 3 0\n"},
        {"order 0", "%%MatrixMarket matrix coordinate real general\n0 0 0\n"},
        {"blank lines and crlf",
         "%%MatrixMarket matrix coordinate real general\r\n3 3 3\r\n\r\n1 1 1\r\n2 2 2\r\n"
         "\r\n3 3 3\r\n"},
    };
    for (const auto &f : files) compare_cuts(f.name, put(std::string(f.name) + ".mtx", f.text));
}

// Failures, placed late in the file so that they fall in the last process's part.
void test_failures() {
    const luprep_test::CsrArrays m = luprep_test::generate(luprep_test::Family::wide_range, 800, 2);
    const std::string good = shuffled(m, 9);
    const size_t late = good.size() * 7 / 8, cut = good.find('\n', late) + 1;
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"bad line", good.substr(0, cut) + "12 x 1.0\n" + good.substr(cut)},
        {"index out of range", good.substr(0, cut) + "12 900 1.0\n" + good.substr(cut)},
        {"more entries", good + "3 3 1\n4 4 1\n"},
        {"fewer entries", good.substr(0, cut)},
        {"overflowing sum", good.substr(0, cut) + "700 1 1e308\n700 1 1e308\n" +
                                good.substr(cut) + "5 5 1\n"},
        {"skew diagonal", "%%MatrixMarket matrix coordinate real skew-symmetric\n3 3 2\n2 1 1\n"
                          "3 3 1\n"},
        {"bad banner", "%%MatrixMarket matrix coordinate real sideways\n1 1 1\n1 1 1\n"},
        {"complex magnitude overflow",
         "%%MatrixMarket matrix coordinate complex general\n2 2 2\n1 1 1e308 1e308\n2 2 1 0\n"},
    };
    for (const auto &c : cases) compare_cuts(c.name, put(std::string(c.name) + ".mtx", c.text));
    compare_cuts("missing file", g_dir + "/no such file.mtx");
    // Row counts that do not add up to n.
    g_case = "row counts";
    luprep_mpi_block b{};
    luprep_error e{};
    const std::string path = put("small.mtx", "%%MatrixMarket matrix coordinate real general\n"
                                              "3 3 1\n1 1 1\n");
    const int status = luprep_mpi_read(path.c_str(), 2, nullptr, MPI_COMM_WORLD, &b, nullptr, &e);
    MPI_CHECK(status == (size_of() == 1 ? LUPREP_ERR_ROW_BLOCKS : LUPREP_ERR_ROW_BLOCKS));
    MPI_CHECK(same_on_all(e, status) && b.row_pointers == nullptr);
}

// The reader's blocks go straight into static pivoting.
void test_read_then_pivot() {
    g_case = "read then pivot";
    const std::string path =
        g_dir + "/" + luprep_test::family_name(luprep_test::Family::wide_range) + ".mtx";
    luprep_mpi_block b{};
    MPI_CHECK(luprep_mpi_read(path.c_str(), -1, nullptr, MPI_COMM_WORLD, &b, nullptr, nullptr) ==
              LUPREP_OK);
    luprep_mpi_pivot_result r{};
    MPI_CHECK(luprep_mpi_pivot(&b, 0, LUPREP_MPI_WHOLE, nullptr, MPI_COMM_WORLD, &r, nullptr) ==
              LUPREP_OK);
    CSRMatrix A{};
    MPI_CHECK(luprep_mm_read(path.c_str(), nullptr, &A, nullptr, nullptr) == LUPREP_OK);
    luprep_pivot_result ref{};
    MPI_CHECK(luprep_pivot(&A, nullptr, &ref, nullptr) == LUPREP_OK);
    MPI_CHECK(same_bits(r.perm, ref.perm, A.num_row) && same_bits(r.col_scale, ref.col_scale, A.num_row));
    luprep_free_pivot_result(&ref);
    luprep_free_csr_matrix(&A);
    luprep_mpi_free_pivot_result(&r);
    luprep_mpi_free_block(&b);
}

}  // namespace

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    {
        std::unique_ptr<luprep_test::ScratchDir> dir;
        char name[4096] = "";
        if (rank_of() == 0) {
            dir = std::make_unique<luprep_test::ScratchDir>();
            std::snprintf(name, sizeof name, "%s", dir->path().c_str());
        }
        MPI_Bcast(name, sizeof name, MPI_CHAR, 0, MPI_COMM_WORLD);
        g_dir = name;
        test_identity();
        test_failures();
        test_read_then_pivot();
        MPI_Barrier(MPI_COMM_WORLD);
    }
    return finish("test_mpi_read");
}
