// The reader's parts on their own: the byte source (gzip by content, members, pieces of any
// size), one chunk's entry lines into triplets (line numbers, comment lines, the failure), and
// the assembly of chunks into CSR rows in file order on any number of threads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/run_control.h"
#include "io/mm_assemble.h"
#include "io/mm_source.h"
#include "io/mm_triplets.h"
#include "testing/scratch_dir.h"

namespace {

using namespace luprep::io;

std::string gzip(const std::string &text) {
    std::string out(compressBound((uLong)text.size()) + 64, '\0');
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = (Bytef *)text.data();
    z.avail_in = (uInt)text.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

class Files : public ::testing::Test {
   protected:
    std::string write(const std::string &bytes) {
        const std::string path = scratch_.path() + "/f" + std::to_string(count_++);
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    // All text of path through Input::read, `room` bytes at a time.
    std::string read_all(const std::string &path, size_t room, bool *compressed, Failure *f) {
        Input input;
        const ErrorSink sink{f};
        std::string text;
        if (input.open(path.c_str(), sink) != LUPREP_OK) return text;
        *compressed = input.compressed();
        std::vector<char> buffer(room);
        for (;;) {
            const int64_t got = input.read(buffer.data(), room, 7, sink);
            if (got <= 0) break;
            text.append(buffer.data(), (size_t)got);
        }
        return text;
    }
    luprep_test::ScratchDir scratch_;
    int count_ = 0;
};

TEST_F(Files, InputInflatesByContentInPiecesOfAnySize) {
    std::string text;
    for (int k = 0; k < 50000; ++k) text += std::to_string(k) + " line\n";
    const std::string members = gzip(text.substr(0, 1000)) + gzip(text.substr(1000));
    for (size_t room : {(size_t)1, (size_t)7, (size_t)4096, (size_t)1 << 20}) {
        Failure f;
        bool compressed = false;
        EXPECT_EQ(read_all(write(text), room, &compressed, &f), text);
        EXPECT_FALSE(compressed);
        EXPECT_EQ(read_all(write(members + std::string(10, '\0')), room, &compressed, &f), text)
            << room;  // two members, then zeros that are ignored
        EXPECT_TRUE(compressed);
        EXPECT_EQ(f.status, LUPREP_OK) << f.reason;
    }
    // Cut short: the text inflated so far, then the failure with the line the caller gave.
    Failure f;
    bool compressed = false;
    const std::string whole = gzip(text);
    const std::string got =
        read_all(write(whole.substr(0, whole.size() / 2)), 4096, &compressed, &f);
    EXPECT_EQ(text.compare(0, got.size(), got), 0);
    EXPECT_EQ(f.status, LUPREP_MM_ERR_READ);
    EXPECT_EQ(f.line, 7);
    EXPECT_STREQ(f.reason, "compressed data ends early (truncated .gz file)");
}

// Parses text (whole lines) as one chunk of a file with header h.
Chunk<uint32_t> *parse(const std::string &text, const Header &h) {
    std::string padded = text + std::string(kPad, '\0');
    Chunk<uint32_t> *c = new Chunk<uint32_t>;
    parse_chunk(padded.data(), text.size(), h, decimal_shortcuts(), *c);
    return c;
}

TEST(Chunk, LinesCommentsAndTheFirstFailure) {
    Header h;
    h.n = h.cols = 5;
    h.declared = 100;
    std::unique_ptr<Chunk<uint32_t>> c(
        parse("1 2 0.5\n% c\n\n3 3 -1\r\n  4\t1 2e3\n% d\n5 5 7\n", h));
    ASSERT_FALSE(c->failed()) << c->failure.reason;
    EXPECT_EQ(c->lines, 7);
    ASSERT_EQ(c->count, 4);
    c->first_line = 10;
    EXPECT_EQ(c->line_of(0), 10);
    EXPECT_EQ(c->line_of(1), 13);  // after the comment and the blank line
    EXPECT_EQ(c->line_of(2), 14);
    EXPECT_EQ(c->line_of(3), 16);
    EXPECT_EQ(c->line_of(4), 17);  // the line after the last entry
    EXPECT_EQ(std::vector<uint32_t>(c->row, c->row + 4), (std::vector<uint32_t>{0, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint32_t>(c->col, c->col + 4), (std::vector<uint32_t>{1, 2, 0, 4}));
    EXPECT_EQ(std::vector<double>(c->re, c->re + 4), (std::vector<double>{0.5, -1, 2000, 7}));
    EXPECT_EQ(c->min_row, 0);
    EXPECT_EQ(c->max_row, 4);
    EXPECT_TRUE(c->rows_sorted);
    EXPECT_EQ(c->expanded, 4);

    // A failure: counted from the chunk's first line, the triplets before it kept.
    std::unique_ptr<Chunk<uint32_t>> bad(parse("2 1 1\n% c\n1 1 1\n1 9 1\n1 1 1\n", h));
    ASSERT_TRUE(bad->failed());
    EXPECT_EQ(bad->failure.status, LUPREP_MM_ERR_INDEX);
    EXPECT_EQ(bad->failure.line, 4);
    EXPECT_STREQ(bad->failure.reason, "column index 9 is outside 1 .. 5");
    EXPECT_EQ(bad->count, 2);
    EXPECT_FALSE(bad->rows_sorted);

    // A mirrored file counts the mirrors of its off-diagonal lines.
    h.symmetry = Symmetry::kSymmetric;
    std::unique_ptr<Chunk<uint32_t>> sym(parse("1 1 1\n4 2 1\n", h));
    EXPECT_EQ(sym->expanded, 3);
    EXPECT_EQ(sym->min_row, 0);
    EXPECT_EQ(sym->max_row, 3);
}

// Rows of the assembled matrix as (column, value) pairs.
std::vector<std::vector<std::pair<int64_t, double>>> rows_of(const CSRMatrix &A) {
    std::vector<std::vector<std::pair<int64_t, double>>> rows((size_t)A.num_row);
    for (int64_t i = 0; i < A.num_row; ++i)
        for (int64_t k = A.row_pointers[i]; k < A.row_pointers[i + 1]; ++k)
            rows[(size_t)i].push_back({A.col_indices[k], A.csr_values[k]});
    return rows;
}

// Chunks of a symmetric file: the second repeats an entry of the first, stores the mirror of
// another, and lies in other rows than the third; the result must be the same on 1 to 4
// threads, in file order.
TEST(Assembly, ChunksInFileOrderOnAnyThreadCount) {
    Header h;
    h.n = h.cols = 4;
    h.declared = 7;
    h.symmetry = Symmetry::kSymmetric;
    const char *texts[] = {"2 1 1\n3 3 2\n", "2 1 10\n1 2 100\n", "4 4 5\n4 1 6\n% c\n"};
    for (int threads = 1; threads <= 4; ++threads) {
        std::deque<Chunk<uint32_t>> chunks;
        int64_t line = 2;
        for (const char *t : texts) {
            chunks.emplace_back();
            std::string padded = std::string(t) + std::string(kPad, '\0');
            parse_chunk(padded.data(), std::strlen(t), h, decimal_shortcuts(), chunks.back());
            chunks.back().first_line = line + 1;
            line += chunks.back().lines;
        }
        luprep::detail::RunControl run(nullptr);
        CSRMatrix A{};
        Assembled found;
        Failure f;
        ASSERT_EQ(assemble_csr(chunks, h, threads, run, 0, 0, A, found, ErrorSink{&f}),
                  LUPREP_OK)
            << f.reason;
        using R = std::vector<std::pair<int64_t, double>>;
        EXPECT_EQ(rows_of(A),
                  (std::vector<R>{{{1, 111}, {3, 6}}, {{0, 111}}, {{2, 2}}, {{3, 5}, {0, 6}}}))
            << threads;
        EXPECT_EQ(found.expanded, 10);
        EXPECT_EQ(found.mirror_pairs, 1);
        EXPECT_EQ(found.first_mirror_pair_line, 3);
        luprep_free_csr_matrix(&A);
    }
}

// A progress report during the assembly gives the reading's last figures: all the bytes
// consumed, of a total that stays unknown (-1) for a pipe.
TEST(Assembly, ProgressReportsTheBytesReadOfTheirTotal) {
    Header h;
    h.n = h.cols = 2;
    h.declared = 2;
    std::deque<Chunk<uint32_t>> chunks(1);
    const char text[] = "1 1 1\n2 2 2\n";
    std::string padded = std::string(text) + std::string(kPad, '\0');
    parse_chunk(padded.data(), std::strlen(text), h, decimal_shortcuts(), chunks.back());
    chunks.back().first_line = 3;
    struct Seen {
        int calls = 0;
        luprep_progress last{};
    } seen;
    luprep_options options{};
    options.progress = [](const luprep_progress *p, void *data) {
        Seen &s = *static_cast<Seen *>(data);
        ++s.calls;
        s.last = *p;
        return 0;
    };
    options.progress_data = &seen;
    luprep::detail::RunControl run(&options);
    // A report is due once 100 ms have passed since the call began.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    CSRMatrix A{};
    Assembled found;
    Failure f;
    ASSERT_EQ(assemble_csr(chunks, h, 1, run, 4096, -1, A, found, ErrorSink{&f}), LUPREP_OK)
        << f.reason;
    luprep_free_csr_matrix(&A);
    ASSERT_GE(seen.calls, 1);
    EXPECT_EQ(seen.last.phase, LUPREP_PHASE_READ);
    EXPECT_EQ(seen.last.done, 4096);
    EXPECT_EQ(seen.last.total, -1);
}

}  // namespace
