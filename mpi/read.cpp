// The distributed Matrix Market reader: every process parses a part of the file's entry lines
// and sends each entry to the process owning its row, which puts the entries of each row in the
// file's order and folds repeats as the single-process reader does.
//
// The steps (each process; the agreements are collective):
//   1. the header, read by every process with the core reader's own code; agreed;
//   2. the part: the entry lines whose first byte lies in this process's 1/size of the bytes
//      after the header (a line belongs to the part where it starts), read with pread;
//   3. parsed by the core reader's chunk parser into triplets with lines counted from the
//      part's start; an exclusive scan of the parts' lines and entries gives every part its
//      first line and its first entry's number, and each process judges its own part as the
//      single-process reader judges its chunks in file order (a bad line, more entries than
//      declared; the last process: fewer); the failure earliest in the file is agreed;
//   4. each triplet, and in a mirrored file its mirror, goes to the owner of its row with its
//      number in the file and its line (the mirror carries its column complemented, as in the
//      core's assembly, so that an entry stored both ways is told from a repeat);
//   5. the owner concatenates what it received in rank order, which is file order, and sorts it
//      stably by row: every row then holds its entries in the file's order, each mirror where
//      its original was read; repeats are summed into their first occurrence in that order,
//      complex values become magnitudes, values are checked finite (the failure of the least
//      row, named by the line of the entry that made it so, is agreed).
// A compressed file or a pipe cannot be cut by bytes: process 0 reads it with luprep_mm_read
// and sends every process its rows.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <luprep/matrix_market.h>
#include <luprep/mpi.h>

#include "collective.h"
#include "io/mm_header.h"
#include "io/mm_source.h"
#include "io/mm_triplets.h"

namespace luprep::mpi {
namespace {

using io::Chunk;
using io::ErrorSink;
using io::Failure;
using io::Field;
using io::Header;
using io::Symmetry;

enum Tag { kTagRowPointers = 12, kTagColumns, kTagValues };

// An entry on its way to the owner of its row.
struct Wire {
    int64_t row, col;  // col complemented (~c) for a mirror
    int64_t line;      // the file line it was read from
    double re, im;
};

// The header every process read, as a few numbers (the same on all of them unless the file
// changed under them).
struct Opened {
    Header h;
    int64_t header_lines = 0;  // lines up to the size line and the comments after it
    int64_t data_start = 0;    // byte offset of the first byte after those
    int64_t file_size = -1;    // -1: a pipe
    int whole_file = 0;        // 1: compressed or not seekable, read by process 0 alone
};

// Step 1 on this process: the header, its place in the file, and whether it can be cut.
int open_header(const char *path, Opened &o, Failure &f) {
    const ErrorSink sink{&f};
    io::Source s;
    int status = io::source_open(s, path, sink);
    if (status == LUPREP_OK) status = io::read_header(s, o.h, sink);
    if (status != LUPREP_OK) return status;
    o.header_lines = s.line;
    o.data_start = s.bytes - (int64_t)(s.end - s.begin);
    o.file_size = s.input.file_size();
    o.whole_file = s.input.compressed() || o.file_size < 0 || std::strcmp(path, "-") == 0;
    return LUPREP_OK;
}

// The first byte of a line at or after `at` (a line starts after a '\n'), or `end`.
int64_t line_start(int fd, int64_t at, int64_t begin, int64_t end) {
    if (at <= begin) return begin;
    char buf[4096];
    for (int64_t p = at - 1; p < end;) {
        const ssize_t got = pread(fd, buf, sizeof buf, (off_t)p);
        if (got <= 0) return end;
        const void *nl = std::memchr(buf, '\n', (size_t)got);
        if (nl != nullptr) return p + (static_cast<const char *>(nl) - buf) + 1;
        p += got;
    }
    return end;
}

// Step 2: this process's part of the entry lines, whole lines each ending in '\n' (one is given
// to a last line without it), then kPad zero bytes. False on a read failure (*f).
bool read_part(const char *path, const Opened &o, int rank, int size, std::vector<char> &text,
               Failure &f) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        io::fail(ErrorSink{&f}, LUPREP_MM_ERR_OPEN, 0, "cannot be opened again to read its part");
        return false;
    }
    const int64_t begin = o.data_start, end = o.file_size, bytes = end - begin;
    // begin + floor(bytes * p / size), without overflow: bytes = q * size + r.
    auto nominal = [&](int p) { return begin + bytes / size * p + bytes % size * p / size; };
    const int64_t from = line_start(fd, nominal(rank), begin, end);
    const int64_t to = line_start(fd, nominal(rank + 1), begin, end);
    const int64_t length = to > from ? to - from : 0;
    bool ok = true;
    try {
        text.assign((size_t)length + 1 + io::kPad, '\0');
    } catch (const std::bad_alloc &) {
        io::fail(ErrorSink{&f}, LUPREP_ERR_OUT_OF_MEMORY, 0,
                 "out of memory for the text of a part (%lld bytes)", (long long)length);
        ::close(fd);
        return false;
    }
    for (int64_t done = 0; done < length && ok;) {
        const ssize_t got = pread(fd, text.data() + done, (size_t)(length - done), (off_t)(from + done));
        if (got <= 0) {
            io::fail(ErrorSink{&f}, LUPREP_MM_ERR_READ, 0, "read error in the part at byte %lld",
                     (long long)(from + done));
            ok = false;
        }
        done += got > 0 ? got : 0;
    }
    ::close(fd);
    if (!ok) return false;
    size_t used = (size_t)length;
    if (used > 0 && text[used - 1] != '\n') text[used++] = '\n';
    text.resize(used + io::kPad);
    return true;
}

// The figures of one process's part that the others need to judge theirs.
struct PartFigures {
    int64_t lines, entries, expanded;
};

// Step 3: this part judged in file order (what check_in_file_order does for one chunk of the
// single-process reader); LUPREP_OK or the failure with its file line in *f. `place` is where
// the failure lies in the order of the parts (the rank; size for the count at the end).
int judge_part(const Chunk<int64_t> &c, const Opened &o, const PartFigures &before,
               const PartFigures &total, bool last, Failure &f, int64_t *place, int rank,
               int size) {
    const ErrorSink sink{&f};
    const int64_t declared = o.h.declared, entries = before.entries;
    *place = rank;
    if (entries <= declared &&
        (entries + c.count > declared || (c.failed() && entries + c.count == declared)))
        return io::fail(sink, LUPREP_MM_ERR_COUNT, c.line_of(declared - entries),
                        "more entries than the %lld declared in the size line", (long long)declared);
    if (c.failed()) {
        f = c.failure;
        f.line = c.first_line + c.failure.line - 1;
        return f.status;
    }
    *place = size;
    if (last && total.entries < declared)
        return io::fail(sink, LUPREP_MM_ERR_COUNT, o.header_lines + total.lines,
                        "file ends after %lld of the %lld entries declared in the size line",
                        (long long)total.entries, (long long)declared);
    return LUPREP_OK;
}

// The owner of each row: rank r holds rows first[r] .. first[r + 1] - 1.
int owner_of(const std::vector<int64_t> &first, int64_t row) {
    return (int)(std::upper_bound(first.begin(), first.end(), row) - first.begin()) - 1;
}

// Step 4: the part's triplets and mirrors to their owners; received in rank order into *got.
void send_to_owners(const Chunk<int64_t> &c, const Opened &o, const std::vector<int64_t> &first,
                    MPI_Comm comm, std::vector<Wire> &got) {
    const int size = (int)first.size() - 1;
    const bool mirrored = o.h.symmetry != Symmetry::kGeneral;
    const bool complex = o.h.field == Field::kComplex;
    const double sign_re = o.h.symmetry == Symmetry::kSkew ? -1.0 : 1.0;
    const double sign_im =
        o.h.symmetry == Symmetry::kSkew || o.h.symmetry == Symmetry::kHermitian ? -1.0 : 1.0;
    // Counting pass, then filling pass, so that each destination's entries lie together in
    // file order.
    std::vector<int64_t> send_count((size_t)size, 0);
    auto each = [&](auto emit) {
        io::LineCursor<int64_t> lines(c);  // the lines of the triplets, in order
        for (int64_t k = 0; k < c.count; ++k) {
            const int64_t i = c.row[k], j = c.col[k], line = lines.line_of(k);
            const double re = c.re ? c.re[k] : 1.0, im = complex ? c.im[k] : 0.0;
            emit(owner_of(first, i), Wire{i, j, line, re, im});
            if (mirrored && i != j)
                emit(owner_of(first, j), Wire{j, ~i, line, re * sign_re, im * sign_im});
        }
    };
    each([&](int to, const Wire &) { ++send_count[(size_t)to]; });
    std::vector<int64_t> at((size_t)size + 1, 0);
    for (int r = 0; r < size; ++r) at[(size_t)r + 1] = at[(size_t)r] + send_count[(size_t)r];
    std::vector<Wire> out((size_t)at[(size_t)size]);
    {
        std::vector<int64_t> cursor(at.begin(), at.end() - 1);
        each([&](int to, const Wire &w) { out[(size_t)cursor[(size_t)to]++] = w; });
    }
    std::vector<int64_t> from;
    exchange(out, at, comm, got, from);
}

// What folding this process's rows found.
struct Folded {
    int64_t zeros = 0, pairs = 0;
    int64_t first_pair_line = INT64_MAX;
    int64_t bad_row = -1, bad_col = -1, bad_line = 0;  // first value not finite, in row order
    bool bad_magnitude = false;
};

void note_bad(Folded &f, int64_t row, int64_t col, int64_t line, bool magnitude) {
    if (f.bad_row >= 0) return;
    f.bad_row = row;
    f.bad_col = col;
    f.bad_line = line;
    f.bad_magnitude = magnitude;
}

inline int64_t column_of(int64_t stored) { return stored ^ (stored >> 63); }

// Step 5 for one row, its entries in file order in w[0 .. m-1]: appended to the block's arrays
// with repeats summed into their first occurrence in that order (the core assembly's fold_row:
// the order by (column, place) once, each group summed in the row's order).
void fold_row(int64_t row, Wire *w, int64_t m, bool complex, std::vector<std::pair<int64_t, int64_t>> &order,
              std::vector<int64_t> &cols, std::vector<double> &vals, Folded &f) {
    bool increasing = true;
    for (int64_t p = 1; p < m && increasing; ++p)
        increasing = column_of(w[p].col) > column_of(w[p - 1].col);
    if (!increasing) {
        order.resize((size_t)m);
        for (int64_t p = 0; p < m; ++p) order[(size_t)p] = {column_of(w[p].col), p};
        std::sort(order.begin(), order.end());
    }
    for (int64_t g = 0; g < m;) {
        if (increasing) {
            Wire &e = w[g];
            if (complex) {
                e.re = std::hypot(e.re, e.im);
                if (!std::isfinite(e.re)) note_bad(f, row, column_of(e.col), e.line, true);
            }
            ++g;
            continue;
        }
        const int64_t c = order[(size_t)g].first;
        Wire &first = w[order[(size_t)g].second];
        bool original = first.col >= 0, mirror = !original;
        int64_t pair_line = first.line;
        int64_t e = g + 1;
        for (; e < m && order[(size_t)e].first == c; ++e) {
            Wire &q = w[order[(size_t)e].second];
            first.re += q.re;
            if (complex) first.im += q.im;
            if (!std::isfinite(first.re) || (complex && !std::isfinite(first.im)))
                note_bad(f, row, c, q.line, false);
            (q.col >= 0 ? original : mirror) = true;
            pair_line = std::min(pair_line, q.line);
            q.col = INT64_MIN;  // summed: not kept
        }
        if (complex) {
            first.re = std::hypot(first.re, first.im);
            if (!std::isfinite(first.re))
                note_bad(f, row, c, w[order[(size_t)e - 1].second].line, true);
        }
        if (original && mirror && row > c) {
            ++f.pairs;
            f.first_pair_line = std::min(f.first_pair_line, pair_line);
        }
        g = e;
    }
    for (int64_t p = 0; p < m; ++p) {
        if (w[p].col == INT64_MIN) continue;
        cols.push_back(column_of(w[p].col));
        vals.push_back(w[p].re);
        f.zeros += w[p].re == 0.0;
    }
}

// Step 5: the received entries (file order) into this process's rows first .. first + rows - 1.
void assemble(std::vector<Wire> &got, int64_t first, int64_t rows, bool complex,
              luprep_mpi_block &block, Folded &f) {
    std::vector<int64_t> ptr((size_t)rows + 1, 0);
    for (const Wire &w : got) ++ptr[(size_t)(w.row - first) + 1];
    for (int64_t i = 0; i < rows; ++i) ptr[(size_t)i + 1] += ptr[(size_t)i];
    std::vector<Wire> by_row(got.size());
    {
        std::vector<int64_t> cursor(ptr.begin(), ptr.end() - 1);
        for (const Wire &w : got) by_row[(size_t)cursor[(size_t)(w.row - first)]++] = w;
    }
    std::vector<Wire>().swap(got);
    std::vector<int64_t> cols;
    std::vector<double> vals;
    cols.reserve(by_row.size());
    vals.reserve(by_row.size());
    std::vector<std::pair<int64_t, int64_t>> order;
    block.row_pointers = static_cast<int64_t *>(std::malloc(((size_t)rows + 1) * sizeof(int64_t)));
    if (block.row_pointers == nullptr) throw std::bad_alloc();
    block.row_pointers[0] = 0;
    for (int64_t i = 0; i < rows; ++i) {
        fold_row(first + i, by_row.data() + ptr[(size_t)i], ptr[(size_t)i + 1] - ptr[(size_t)i],
                 complex, order, cols, vals, f);
        block.row_pointers[i + 1] = (int64_t)cols.size();
    }
    const size_t nnz = cols.size();
    block.col_indices = static_cast<int64_t *>(std::malloc((nnz > 0 ? nnz : 1) * sizeof(int64_t)));
    block.values = static_cast<double *>(std::malloc((nnz > 0 ? nnz : 1) * sizeof(double)));
    if (block.col_indices == nullptr || block.values == nullptr) throw std::bad_alloc();
    if (nnz == 0) return;  // no entries: empty vectors may hold no array to copy from
    std::memcpy(block.col_indices, cols.data(), nnz * sizeof(int64_t));
    std::memcpy(block.values, vals.data(), nnz * sizeof(double));
}

// The row counts of all ranks from num_rows (-1 everywhere: the even cut); false when they do
// not add up to n.
bool row_cut(int64_t n, int64_t num_rows, MPI_Comm comm, std::vector<int64_t> &first) {
    int size = 0;
    MPI_Comm_size(comm, &size);
    std::vector<int64_t> counts((size_t)size);
    MPI_Allgather(&num_rows, 1, MPI_INT64_T, counts.data(), 1, MPI_INT64_T, comm);
    const bool even = std::all_of(counts.begin(), counts.end(), [](int64_t c) { return c == -1; });
    first.assign((size_t)size + 1, 0);
    for (int r = 0; r < size; ++r) {
        const int64_t c = even ? luprep_mpi_even_rows(n, r, size) : counts[(size_t)r];
        if (c < 0) return false;
        first[(size_t)r + 1] = first[(size_t)r] + c;
    }
    return first[(size_t)size] == n;
}

// The names of the info record travel as the index of their field and symmetry.
void share_info(luprep_mm_info &info, int root, MPI_Comm comm) {
    int names[2] = {0, 0};
    for (int k = 0; k < 4; ++k) {
        if (info.field && std::strcmp(info.field, io::field_name((Field)k)) == 0) names[0] = k;
        if (info.symmetry && std::strcmp(info.symmetry, io::symmetry_name((Symmetry)k)) == 0)
            names[1] = k;
    }
    MPI_Bcast(names, 2, MPI_INT, root, comm);
    MPI_Bcast(&info, (int)sizeof info, MPI_BYTE, root, comm);
    info.field = io::field_name((Field)names[0]);
    info.symmetry = io::symmetry_name((Symmetry)names[1]);
}

// A compressed file or a pipe: process 0 reads it and sends every process its rows.
int read_whole(const char *path, const luprep_options *options, const std::vector<int64_t> &first,
               MPI_Comm comm, luprep_mpi_block *block, luprep_mm_info &info, luprep_error *error) {
    int rank = 0, size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    CSRMatrix A{};
    int status = LUPREP_OK;
    if (rank == 0) status = luprep_mm_read(path, options, &A, &info, error);
    status = agree(comm, status, 0, error);
    if (status != LUPREP_OK) return status;
    share_info(info, 0, comm);
    // Every process's share of the entries, from the row pointers process 0 holds.
    std::vector<int64_t> entry_first((size_t)size + 1, 0);
    if (rank == 0)
        for (int r = 0; r <= size; ++r) entry_first[(size_t)r] = A.row_pointers[first[(size_t)r]];
    MPI_Bcast(entry_first.data(), size + 1, MPI_INT64_T, 0, comm);
    const int64_t rows = first[(size_t)rank + 1] - first[(size_t)rank];
    const int64_t nnz = entry_first[(size_t)rank + 1] - entry_first[(size_t)rank];
    block->row_pointers = static_cast<int64_t *>(std::malloc(((size_t)rows + 1) * 8));
    block->col_indices = static_cast<int64_t *>(std::malloc((size_t)(nnz > 0 ? nnz : 1) * 8));
    block->values = static_cast<double *>(std::malloc((size_t)(nnz > 0 ? nnz : 1) * 8));
    int local = LUPREP_OK;
    if (!block->row_pointers || !block->col_indices || !block->values)
        local = error_set(error, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1,
                          "process %d is out of memory for its %lld rows and %lld entries", rank,
                          (long long)rows, (long long)nnz);
    status = agree(comm, local, rank, error);
    if (status != LUPREP_OK) {
        luprep_free_csr_matrix(&A);
        return status;
    }
    if (rank == 0) {
        for (int r = 0; r < size; ++r) {
            const int64_t f = first[(size_t)r], count = first[(size_t)r + 1] - f;
            const int64_t e = entry_first[(size_t)r], m = entry_first[(size_t)r + 1] - e;
            if (r == 0) {
                std::memcpy(block->row_pointers, A.row_pointers + f, (size_t)(count + 1) * 8);
                std::memcpy(block->col_indices, A.col_indices + e, (size_t)m * 8);
                std::memcpy(block->values, A.csr_values + e, (size_t)m * 8);
                continue;
            }
            send_array(A.row_pointers + f, count + 1, MPI_INT64_T, r, kTagRowPointers, comm);
            send_array(A.col_indices + e, m, MPI_INT64_T, r, kTagColumns, comm);
            send_array(A.csr_values + e, m, MPI_DOUBLE, r, kTagValues, comm);
        }
        luprep_free_csr_matrix(&A);
    } else {
        recv_array(block->row_pointers, rows + 1, MPI_INT64_T, 0, kTagRowPointers, comm);
        recv_array(block->col_indices, nnz, MPI_INT64_T, 0, kTagColumns, comm);
        recv_array(block->values, nnz, MPI_DOUBLE, 0, kTagValues, comm);
    }
    const int64_t shift = block->row_pointers[0];
    for (int64_t i = 0; i <= rows; ++i) block->row_pointers[i] -= shift;
    return LUPREP_OK;
}

// Steps 2 to 5 for a file that can be cut by bytes.
int read_parts(const char *path, const Opened &o, const std::vector<int64_t> &first,
               MPI_Comm comm, luprep_mpi_block *block, luprep_mm_info &info, luprep_error *error) {
    int rank = 0, size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    // ---- 2, 3. the part read, parsed and judged ----
    Failure f;
    std::vector<char> text;
    Chunk<int64_t> c;
    int64_t place = rank;
    int local = read_part(path, o, rank, size, text, f) ? LUPREP_OK : f.status;
    if (local == LUPREP_OK && text.size() > io::kPad)
        io::parse_chunk(text.data(), text.size() - io::kPad, o.h, io::decimal_shortcuts(), c);
    std::vector<char>().swap(text);
    PartFigures mine{c.lines, c.count, c.expanded};
    PartFigures before{0, 0, 0}, total{0, 0, 0};
    MPI_Exscan(&mine, &before, 3, MPI_INT64_T, MPI_SUM, comm);
    if (rank == 0) before = PartFigures{0, 0, 0};
    MPI_Allreduce(&mine, &total, 3, MPI_INT64_T, MPI_SUM, comm);
    c.first_line = o.header_lines + before.lines + 1;
    if (local == LUPREP_OK)
        local = judge_part(c, o, before, total, rank == size - 1, f, &place, rank, size);
    if (local != LUPREP_OK) io::report_failure(f, path, error);
    int status = agree(comm, local, place, error);
    if (status != LUPREP_OK) return status;
    // ---- 4. the entries to their owners ----
    std::vector<Wire> got;
    send_to_owners(c, o, first, comm, got);
    c.release();
    // ---- 5. this process's rows ----
    Folded folded;
    const int64_t rows = first[(size_t)rank + 1] - first[(size_t)rank];
    assemble(got, first[(size_t)rank], rows, o.h.field == Field::kComplex, *block, folded);
    local = LUPREP_OK;
    if (folded.bad_row >= 0) {
        Failure bad;
        if (folded.bad_magnitude)
            io::fail(ErrorSink{&bad}, LUPREP_MM_ERR_VALUE, folded.bad_line,
                     "the magnitude of the complex value at (%lld, %lld) is not a finite double",
                     (long long)folded.bad_row + 1, (long long)folded.bad_col + 1);
        else
            io::fail(ErrorSink{&bad}, LUPREP_MM_ERR_VALUE, folded.bad_line,
                     "the sum of the repeated entries at (%lld, %lld) up to this line is not a "
                     "finite double",
                     (long long)folded.bad_row + 1, (long long)folded.bad_col + 1);
        bad.row = folded.bad_row;
        bad.col = folded.bad_col;
        io::report_failure(bad, path, error);
        local = LUPREP_MM_ERR_VALUE;
    }
    status = agree(comm, local, folded.bad_row, error);
    if (status != LUPREP_OK) return status;
    // ---- what the single-process reader's info would say ----
    int64_t sums[3] = {block->row_pointers[rows], folded.zeros, folded.pairs}, all[3];
    MPI_Allreduce(sums, all, 3, MPI_INT64_T, MPI_SUM, comm);
    int64_t pair_line = folded.first_pair_line;
    MPI_Allreduce(MPI_IN_PLACE, &pair_line, 1, MPI_INT64_T, MPI_MIN, comm);
    info.field = io::field_name(o.h.field);
    info.symmetry = io::symmetry_name(o.h.symmetry);
    info.declared_entries = o.h.declared;
    info.expanded_entries = total.expanded;
    info.repeats_summed = total.expanded - all[0];
    info.explicit_zeros = all[1];
    info.complex_magnitudes = o.h.field == Field::kComplex;
    info.compressed = 0;
    info.lines = o.header_lines + total.lines;
    info.bytes_read = o.file_size;
    info.mirror_pairs_summed = all[2];
    info.first_mirror_pair_line = pair_line == INT64_MAX ? -1 : pair_line;
    return LUPREP_OK;
}

int read(const char *path, int64_t num_rows, const luprep_options *options, MPI_Comm caller,
         luprep_mpi_block *block, luprep_mm_info *info_out, luprep_error *error) {
    PrivateComm pc(caller);
    const MPI_Comm comm = pc.get();
    const int rank = pc.rank();
    // ---- 1. the header ----
    // Process 0 reads it (standard input reaches process 0 only); the others learn it from
    // process 0 and open the file themselves for their parts.
    Opened o;
    Failure f;
    int local = LUPREP_OK;
    if (path == nullptr || block == nullptr) {
        local = error_set(error, LUPREP_ERR_NULL_ARGUMENT, -1, -1, -1,
                          "process %d passed a null path or block", rank);
    } else if (rank == 0) {
        local = open_header(path, o, f);
        if (local != LUPREP_OK) io::report_failure(f, path, error);
    }
    int status = agree(comm, local, rank, error);
    if (status != LUPREP_OK) return status;
    MPI_Bcast(&o, (int)sizeof o, MPI_BYTE, 0, comm);
    std::vector<int64_t> first;
    if (!row_cut(o.h.n, num_rows, comm, first))
        return error_set(error, LUPREP_ERR_ROW_BLOCKS, -1, -1, -1,
                         "the row counts of the processes do not add up to the order %lld",
                         (long long)o.h.n);
    block->n = o.h.n;
    block->first_row = first[(size_t)rank];
    block->num_rows = first[(size_t)rank + 1] - first[(size_t)rank];
    luprep_mm_info info{};
    status = o.whole_file ? read_whole(path, options, first, comm, block, info, error)
                          : read_parts(path, o, first, comm, block, info, error);
    if (status == LUPREP_OK && info_out) *info_out = info;
    return status;
}

}  // namespace
}  // namespace luprep::mpi

extern "C" int luprep_mpi_read(const char *path, int64_t num_rows, const luprep_options *options,
                               MPI_Comm comm, luprep_mpi_block *block, luprep_mm_info *info,
                               luprep_error *error) {
    luprep_error own;
    luprep_error *e = error ? error : &own;
    luprep::mpi::error_clear(e);
    if (block) *block = luprep_mpi_block{};
    int status = LUPREP_OK;
    try {
        status = luprep::mpi::read(path, num_rows, options, comm, block, info, e);
    } catch (const std::bad_alloc &) {
        // Out of memory in the middle of the exchange cannot be agreed on: the other processes
        // may already wait for this one. Steps that allocate much agree before they send.
        status = luprep::mpi::error_set(e, LUPREP_ERR_OUT_OF_MEMORY, -1, -1, -1,
                                        "out of memory while reading in parts");
    }
    if (status != LUPREP_OK) luprep_mpi_free_block(block);
    return status;
}
