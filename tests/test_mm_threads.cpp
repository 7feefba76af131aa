// The Matrix Market reader on several threads and on streams, and the writer: the same arrays
// and info for every thread count (chunks split inside mirrored pairs, repeats across chunks,
// CRLF, comments between entries, a last line without '\n'), the right line for an error near
// a chunk boundary, values that overflow when summed, gzip by content, pipes and standard
// input, progress and cancellation, and the writer's round trip bit for bit.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <luprep/luprep.h>

#include "testing/scratch_dir.h"

namespace {

// The arrays and info of one read, compared bit for bit.
struct Read {
    int status = -1;
    std::string message;
    int64_t line = -1;
    int64_t n = 0;
    std::vector<int64_t> row_pointers, col_indices;
    std::vector<uint64_t> value_bits;
    luprep_mm_info info{};

    bool same_as(const Read &o) const {
        const luprep_mm_info &a = info, &b = o.info;
        return status == o.status && message == o.message && line == o.line && n == o.n &&
               row_pointers == o.row_pointers && col_indices == o.col_indices &&
               value_bits == o.value_bits &&
               (status != LUPREP_OK ||
                (a.declared_entries == b.declared_entries &&
                 a.expanded_entries == b.expanded_entries && a.repeats_summed == b.repeats_summed &&
                 a.explicit_zeros == b.explicit_zeros && a.lines == b.lines &&
                 a.bytes_read == b.bytes_read && a.compressed == b.compressed &&
                 a.mirror_pairs_summed == b.mirror_pairs_summed &&
                 a.first_mirror_pair_line == b.first_mirror_pair_line &&
                 std::strcmp(a.field, b.field) == 0 && std::strcmp(a.symmetry, b.symmetry) == 0));
    }
};

Read read_file(const std::string &path, int threads, luprep_options *given = nullptr) {
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = threads;
    CSRMatrix A{};
    luprep_error error;
    Read r;
    r.status = luprep_mm_read(path.c_str(), given ? given : &options, &A, &r.info, &error);
    r.message = error.message;
    r.line = error.line;
    if (r.status != LUPREP_OK) return r;
    r.n = A.num_row;
    r.row_pointers.assign(A.row_pointers, A.row_pointers + A.num_row + 1);
    r.col_indices.assign(A.col_indices, A.col_indices + A.nnz);
    r.value_bits.resize((size_t)A.nnz);
    if (A.nnz > 0) std::memcpy(r.value_bits.data(), A.csr_values, (size_t)A.nnz * 8);
    luprep_free_csr_matrix(&A);
    return r;
}

class MatrixMarketThreads : public ::testing::Test {
   protected:
    std::string path(const std::string &name) { return dir_ + "/" + name; }
    std::string write(const std::string &name, const std::string &text) {
        const std::string p = path(name);
        FILE *f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return p;
    }
    std::string gzip(const std::string &text) {
        std::string out(compressBound((uLong)text.size()) + 64, '\0');
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = (Bytef *)text.data();
        z.avail_in = (uInt)text.size();
        z.next_out = (Bytef *)out.data();
        z.avail_out = (uInt)out.size();
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    }
    // Every thread count gives what one thread gives; returns that.
    Read read_all_ways(const std::string &p) {
        const Read one = read_file(p, 1);
        for (int threads : {2, 3, 16}) {
            const Read many = read_file(p, threads);
            EXPECT_TRUE(one.same_as(many))
                << p << " with " << threads << " threads: " << many.message << " / " << one.message;
        }
        return one;
    }

    const luprep_test::ScratchDir scratch_;
    const std::string dir_ = scratch_.path();
};

// A large file (many chunks) of random entries: `field`, `symmetry`, rows in order or not,
// every tenth coordinate repeated far away (in another chunk), some entries stored with their
// mirror, CRLF line ends, comment and blank lines between entries, no '\n' at the end.
std::string random_file(const std::string &field, const std::string &symmetry, bool rows_in_order,
                        bool odd_lines, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const int64_t n = 3000, entries = 60000;
    const bool mirrored = symmetry != "general";
    std::vector<std::pair<int64_t, int64_t>> coords;
    for (int64_t k = 0; k < entries; ++k) {
        int64_t i = (int64_t)(rng() % n), j = (int64_t)(rng() % n);
        if (rows_in_order) i = k * n / entries;
        if (mirrored && j > i) std::swap(i, j);
        if (symmetry == "skew-symmetric" && i == j) j = (i + 1) % n, std::swap(i, j);
        if (mirrored && i < j) std::swap(i, j);
        if (k % 10 == 9) {  // a repeat of an earlier coordinate, or its mirror
            const auto &[a, b] = coords[(size_t)(rng() % coords.size())];
            i = a;
            j = b;
            if (mirrored && rng() % 2 && a != b) std::swap(i, j);
            if (rows_in_order) {
                i = k * n / entries;
                j = b;
            }
        }
        coords.push_back({i, j});
    }
    std::string text = "%%MatrixMarket matrix coordinate " + field + " " + symmetry + "\n% c\n" +
                       std::to_string(n) + " " + std::to_string(n) + " " + std::to_string(entries) +
                       "\n";
    char line[160];
    for (const auto &[i, j] : coords) {
        const double v =
            std::ldexp((double)(rng() >> 11), (int)(rng() % 40) - 73) * (rng() % 2 ? 1 : -1);
        int length =
            std::snprintf(line, sizeof line, "%lld %lld", (long long)i + 1, (long long)j + 1);
        if (field == "real") length += std::snprintf(line + length, 40, " %.17g", v);
        if (field == "integer")
            length += std::snprintf(line + length, 40, " %d", (int)(rng() % 2001) - 1000);
        if (field == "complex")
            length += std::snprintf(line + length, 80, " %.17g %.17g", v,
                                    symmetry == "hermitian" && i == j ? 0.0 : v / 3);
        text.append(line, (size_t)length);
        if (odd_lines && rng() % 50 == 0) text += "\r";
        text += "\n";
        if (odd_lines && rng() % 200 == 0) text += rng() % 2 ? "% between\n" : "  \n";
    }
    if (odd_lines) text.pop_back();  // the last line without its '\n'
    return text;
}

TEST_F(MatrixMarketThreads, EveryThreadCountGivesTheSameArraysAndInfo) {
    struct Case {
        const char *field, *symmetry;
        bool rows_in_order, odd_lines;
    };
    const Case cases[] = {
        {"real", "general", false, false},        {"real", "general", true, false},
        {"real", "general", true, true},          {"real", "symmetric", false, true},
        {"pattern", "symmetric", false, false},   {"integer", "general", false, true},
        {"real", "skew-symmetric", false, false}, {"complex", "hermitian", false, true},
        {"pattern", "general", true, false},
    };
    uint64_t seed = 1;
    for (const Case &c : cases) {
        const std::string text =
            random_file(c.field, c.symmetry, c.rows_in_order, c.odd_lines, seed++);
        ASSERT_GT(text.size(), (size_t)512 << 10);  // many chunks
        const Read r = read_all_ways(write("m.mtx", text));
        ASSERT_EQ(r.status, LUPREP_OK) << r.message;
        EXPECT_GT(r.info.repeats_summed, 0) << c.field << " " << c.symmetry;
        if (std::strcmp(c.symmetry, "general") != 0) {
            EXPECT_GT(r.info.mirror_pairs_summed, 0) << c.symmetry;
            EXPECT_GT(r.info.first_mirror_pair_line, 3);
        }
        // Compressed, the same text gives the same result.
        const Read z = read_all_ways(write("m.gz.mtx", gzip(text)));
        EXPECT_EQ(z.info.compressed, 1);
        Read plain = z;
        plain.info.compressed = 0;
        EXPECT_TRUE(plain.same_as(r)) << c.field << " " << c.symmetry;
    }
}

// A bad line anywhere (near the start of a chunk, in its middle, at the end of the file) is the
// one named, whatever thread parses it; so is the first line past the declared entries.
TEST_F(MatrixMarketThreads, ErrorsNameTheirLineWithAnyThreadCount) {
    const int64_t entries = 60000;
    // The file with "1 x 2" on the lines of `bad` (1-based file lines).
    auto file = [&](std::vector<int64_t> bad, int64_t declared) {
        std::string text = "%%MatrixMarket matrix coordinate real general\n" +
                           std::to_string(entries) + " " + std::to_string(entries) + " " +
                           std::to_string(declared) + "\n";
        for (int64_t k = 0; k < entries; ++k) {
            if (std::find(bad.begin(), bad.end(), k + 3) != bad.end())
                text += "1 x 2\n";
            else
                text += std::to_string(k + 1) + " " + std::to_string(entries - k) + " " +
                        std::to_string(0.25 * (double)k) + "\n";
        }
        return text;
    };
    // Lines at and around the chunk boundaries of a 16-thread read (chunks of 64 KiB) and
    // elsewhere; each time with another bad line further on, which a later chunk may find first.
    std::vector<int64_t> lines{3, 4, 23456, entries + 2};
    const std::string clean = file({}, entries);
    for (size_t offset = (size_t)64 << 10; offset < ((size_t)64 << 10) * 4; offset += 64 << 10) {
        const int64_t at = 1 + std::count(clean.begin(), clean.begin() + (long)offset, '\n');
        for (int64_t d = -2; d <= 2; ++d) lines.push_back(at + d);
    }
    for (int64_t bad_line : lines) {
        const std::string p = write("bad.mtx", file({bad_line, 50000}, entries));
        const Read r = read_all_ways(p);
        EXPECT_EQ(r.status, LUPREP_MM_ERR_ENTRY);
        EXPECT_EQ(r.line, std::min<int64_t>(bad_line, 50000));
        if (bad_line < 50000) {
            EXPECT_EQ(r.message, p + ":" + std::to_string(bad_line) +
                                     ": entry line must be \"row column value\", found '1 x 2'");
        }
        // A bad line beyond the declared entries is reported as one entry too many.
        const Read more = read_all_ways(write("more.mtx", file({bad_line}, bad_line - 3)));
        EXPECT_EQ(more.status, LUPREP_MM_ERR_COUNT);
        EXPECT_EQ(more.line, bad_line);
    }
    const Read fewer = read_all_ways(write("fewer.mtx", file({}, entries + 1)));
    EXPECT_EQ(fewer.status, LUPREP_MM_ERR_COUNT);
    EXPECT_EQ(fewer.line, entries + 2);
}

// Repeated coordinates, complex magnitudes and stored mirrors that leave the double range: the
// value error, naming the line of the entry that made the value overflow, whichever way the
// rows are placed (a file in row order, or not).
TEST_F(MatrixMarketThreads, ValuesThatOverflowNameTheirLine) {
    struct Case {
        const char *name;
        std::string text;
        int64_t line;
    };
    const std::string rg = "%%MatrixMarket matrix coordinate real general\n";
    const Case cases[] = {
        {"repeat", rg + "2 2 2\n1 1 1e308\n1 1 1e308\n", 4},
        {"repeat after others", rg + "2 2 4\n2 2 1e308\n1 1 1\n% c\n2 2 1e308\n2 2 1\n", 6},
        {"repeat out of order", rg + "3 3 4\n3 3 -1e308\n1 1 1\n3 3 -1e308\n2 2 1\n", 5},
        {"complex magnitude",
         "%%MatrixMarket matrix coordinate complex general\n1 1 1\n1 1 1.5e308 1.5e308\n", 3},
        {"complex repeat",
         "%%MatrixMarket matrix coordinate complex general\n1 1 2\n1 1 1e308 1e308\n"
         "1 1 1e308 0\n",
         4},
        {"stored mirror",
         "%%MatrixMarket matrix coordinate real symmetric\n2 2 2\n1 2 1e308\n2 1 1e308\n", 4},
    };
    for (const Case &c : cases) {
        const Read r = read_all_ways(write("o.mtx", c.text));
        EXPECT_EQ(r.status, LUPREP_MM_ERR_VALUE) << c.name;
        EXPECT_EQ(r.line, c.line) << c.name << ": " << r.message;
    }
}

// An allocation that fails names what it was for and how many bytes, at the size line that
// asked for it.
TEST_F(MatrixMarketThreads, OutOfMemoryNamesTheArrayAndItsBytes) {
    const std::string p = write("huge.mtx",
                                "%%MatrixMarket matrix coordinate real general\n"
                                "2000000000000 2000000000000 1\n1 1 1\n");
    const Read r = read_file(p, 1);
    EXPECT_EQ(r.status, LUPREP_ERR_OUT_OF_MEMORY);
    EXPECT_EQ(r.message, p + ":2: out of memory for the arrays of 2000000000000 rows and 1 "
                             "entries (16000000000024 bytes)");
}

TEST_F(MatrixMarketThreads, MirrorPairsAreCountedWithTheirFirstLine) {
    const Read r = read_all_ways(write("pairs.mtx",
                                       "%%MatrixMarket matrix coordinate real symmetric\n3 3 5\n"
                                       "1 1 1\n3 1 2\n2 1 3\n% c\n1 3 4\n3 3 5\n"));
    ASSERT_EQ(r.status, LUPREP_OK) << r.message;
    EXPECT_EQ(r.info.mirror_pairs_summed, 1);
    EXPECT_EQ(r.info.first_mirror_pair_line, 4);
    EXPECT_EQ(r.info.repeats_summed, 2);
    const Read none = read_all_ways(write("none.mtx",
                                          "%%MatrixMarket matrix coordinate real "
                                          "symmetric\n2 2 2\n2 1 1\n2 1 2\n"));
    EXPECT_EQ(none.info.mirror_pairs_summed, 0);
    EXPECT_EQ(none.info.first_mirror_pair_line, -1);
}

// gzip by its first bytes, whatever the name; members one after another are one text.
TEST_F(MatrixMarketThreads, GzipIsRecognisedByContent) {
    const std::string head = "%%MatrixMarket matrix coordinate real general\n2 2 2\n";
    const Read one = read_all_ways(write("g.mtx", gzip(head + "1 1 1\n2 2 2\n")));
    ASSERT_EQ(one.status, LUPREP_OK) << one.message;
    EXPECT_EQ(one.info.compressed, 1);
    const Read two = read_all_ways(write("members", gzip(head + "1 1 1\n2 2") + gzip(" 2\n")));
    ASSERT_EQ(two.status, LUPREP_OK) << two.message;
    EXPECT_EQ(two.value_bits, one.value_bits);
    EXPECT_EQ(two.info.bytes_read, (int64_t)(head.size() + 12));
    // Behind the last member only zero bytes may follow; anything else is refused, as it may
    // hold entries (a member whose magic bytes were damaged, say).
    const struct {
        std::string behind;
        bool accepted;
    } tails[] = {
        {std::string(3, '\0'), true},      {std::string(100000, '\0'), true},
        {"garbage", false},                 {std::string(1, '\x1f'), false},
        {std::string(5000, '\0') + "x", false}, {gzip("3 3 3\n").substr(2), false},
    };
    for (const auto &tail : tails) {
        const Read r =
            read_all_ways(write("tail.mtx.gz", gzip(head + "1 1 1\n2 2 2\n") + tail.behind));
        if (tail.accepted) {
            EXPECT_EQ(r.status, LUPREP_OK) << r.message;
            EXPECT_EQ(r.value_bits, one.value_bits);
        } else {
            EXPECT_EQ(r.status, LUPREP_MM_ERR_READ) << tail.behind.size();
            EXPECT_NE(r.message.find(
                          ": the compressed data is followed by bytes that are not gzip data"),
                      std::string::npos)
                << r.message;
        }
    }
    // Cut short after many lines: the lines inflated before the cut are read (a bad one among
    // them would be named), then the line after the last whole one is named.
    std::string text = "%%MatrixMarket matrix coordinate real general\n9 9 90000\n";
    for (int k = 0; k < 90000; ++k)
        text += std::to_string(k % 9 + 1) + " 1 " + std::to_string(k) + "\n";
    std::string packed = gzip(text);
    packed.resize(packed.size() / 2);
    const Read cut = read_all_ways(write("cut.mtx", packed));
    EXPECT_EQ(cut.status, LUPREP_MM_ERR_READ);
    EXPECT_GT(cut.line, 1000);
    EXPECT_NE(cut.message.find("compressed data ends early"), std::string::npos) << cut.message;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUPREP_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUPREP_TEST_UNDER_SANITIZER 1
#endif
#endif
#ifdef LUPREP_TEST_UNDER_SANITIZER
constexpr int64_t kMemoryBoundKb = -1;  // a sanitizer's shadow memory and quarantine: not held
#else
constexpr int64_t kMemoryBoundKb = 64 * 1024;
#endif

// What lies between the entries costs no memory per line: 30 million blank lines and a million
// comment lines around the entries of a 2 x 2 matrix are read in a few megabytes (8 bytes a line
// would be 250 MB), and a failure behind them still names its line.
TEST_F(MatrixMarketThreads, LinesBetweenEntriesCostNoMemoryPerLine) {
    constexpr int64_t kBlank = 30000000, kComments = 1000000;
    std::string text = "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 1\n";
    text.append((size_t)kBlank / 2, '\n');
    for (int64_t k = 0; k < kComments; ++k) text += k % 2 ? "%\n" : "  \n";
    text.append((size_t)kBlank / 2, '\n');
    const std::string good = write("good.mtx", text + "2 2 1\n");
    const std::string bad = write("bad.mtx", text + "2 3 1\n");
    text = std::string();
    const auto peak_kb = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return (int64_t)usage.ru_maxrss;
    };
    const pid_t pid = fork();
    if (pid == 0) {  // a fresh peak: the child's own
        const int64_t before = peak_kb();
        const Read r = read_file(good, 1);
        const int64_t grown_kb = peak_kb() - before;
        const bool small = kMemoryBoundKb < 0 || grown_kb < kMemoryBoundKb;
        _exit(r.status == LUPREP_OK && r.value_bits.size() == 2 && small ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the read failed or took more than 64 MB";
    for (const int threads : {1, 4}) {
        const Read r = read_file(bad, threads);
        EXPECT_EQ(r.status, LUPREP_MM_ERR_INDEX);
        EXPECT_EQ(r.line, 3 + kBlank + kComments + 1) << r.message;
    }
}

// Writes `text` into fd from another thread, the second half after `pause`; closes fd.
std::thread feed(int fd, std::string text, std::chrono::milliseconds pause) {
    return std::thread([fd, text = std::move(text), pause] {
        const size_t half = text.size() / 2;
        for (size_t done = 0; done < text.size();) {
            if (done == half) std::this_thread::sleep_for(pause);
            const size_t stop = done < half ? half : text.size();
            const ssize_t n = ::write(fd, text.data() + done, stop - done);
            if (n <= 0) break;  // the reader stopped reading
            done += (size_t)n;
        }
        ::close(fd);
    });
}

TEST_F(MatrixMarketThreads, PipesFifosAndStandardInputAreStreams) {
    signal(SIGPIPE, SIG_IGN);
    const std::string text = random_file("real", "general", false, true, 77);
    const Read expected = read_file(write("m.mtx", text), 4);
    ASSERT_EQ(expected.status, LUPREP_OK);
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool compressed : {false, true}) {
        for (int threads : {1, 4}) {
            std::thread writer([&] {
                const int fd = ::open(fifo.c_str(), O_WRONLY);
                feed(fd, compressed ? gzip(text) : text, std::chrono::milliseconds(0)).join();
            });
            Read r = read_file(fifo, threads);
            writer.join();
            EXPECT_EQ(r.info.compressed, compressed ? 1 : 0);
            r.info.compressed = 0;
            EXPECT_TRUE(r.same_as(expected)) << r.message;
        }
    }
    // "-": standard input.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    std::thread writer = feed(fds[1], gzip(text), std::chrono::milliseconds(0));
    Read r = read_file("-", 3);
    writer.join();
    dup2(saved, STDIN_FILENO);
    ::close(saved);
    r.info.compressed = 0;
    EXPECT_TRUE(r.same_as(expected)) << r.message;
}

struct Reports {
    int calls = 0;
    int cancel_after = -1;  // calls before asking to stop; -1: never
    int64_t last_done = -1;
    bool in_order = true;
};

int on_progress(const luprep_progress *p, void *data) {
    Reports &r = *static_cast<Reports *>(data);
    r.in_order = r.in_order && p->phase == LUPREP_PHASE_READ && p->done >= r.last_done;
    r.last_done = p->done;
    ++r.calls;
    return r.cancel_after >= 0 && r.calls > r.cancel_after;
}

// Progress comes as bytes read; cancelling stops the read with nothing written or kept.
TEST_F(MatrixMarketThreads, ProgressAndCancellation) {
    signal(SIGPIPE, SIG_IGN);
    const std::string text = random_file("real", "general", false, false, 5);
    for (int cancel_after : {-1, 0}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::string fifo_path = "/dev/fd/" + std::to_string(fds[0]);
        std::thread writer = feed(fds[1], text, std::chrono::milliseconds(250));
        Reports reports;
        reports.cancel_after = cancel_after;
        luprep_options options{};
        options.num_threads = 2;
        options.progress = on_progress;
        options.progress_data = &reports;
        CSRMatrix A{5, 5, 5, nullptr, nullptr, nullptr};
        luprep_mm_info info{};
        info.lines = -7;
        luprep_error error;
        const int status = luprep_mm_read(fifo_path.c_str(), &options, &A, &info, &error);
        ::close(fds[0]);
        writer.join();
        EXPECT_GE(reports.calls, 1);
        EXPECT_TRUE(reports.in_order);
        if (cancel_after < 0) {
            EXPECT_EQ(status, LUPREP_OK) << error.message;
            luprep_free_csr_matrix(&A);
        } else {
            EXPECT_EQ(status, LUPREP_ERR_CANCELLED);
            EXPECT_EQ(error.status, LUPREP_ERR_CANCELLED);
            EXPECT_EQ(A.num_row, 5);
            EXPECT_EQ(A.row_pointers, nullptr);
            EXPECT_EQ(info.lines, -7);
        }
    }
}

// ---- the writer ----

// A random n x n matrix: empty rows, columns in any order within a row (each at most once),
// values from random bits (every magnitude, subnormals), zeros of both signs.
CSRMatrix random_matrix(int64_t n, uint64_t seed, bool integers) {
    std::mt19937_64 rng(seed);
    std::vector<int64_t> rp{0}, ci;
    std::vector<double> v;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t length = rng() % 5 == 0 ? 0 : (int64_t)(rng() % 9);
        std::vector<int64_t> cols;
        while ((int64_t)cols.size() < std::min(length, n)) {
            const int64_t c = (int64_t)(rng() % n);
            if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
        }
        for (int64_t c : cols) {
            ci.push_back(c);
            double x;
            const uint64_t kind = rng() % 16;
            if (integers) {
                x = (double)((int64_t)(rng() % 2000001) - 1000000);
                if (kind == 0) x = -0.0;
            } else if (kind == 0) {
                x = kind % 2 ? 0.0 : -0.0;
            } else if (kind == 1) {  // subnormal
                const uint64_t bits = (rng() >> 12) | (rng() % 2 ? 1ull << 63 : 0);
                std::memcpy(&x, &bits, 8);
            } else {
                uint64_t bits = rng();
                std::memcpy(&x, &bits, 8);
                if (!std::isfinite(x)) x = 1.5;
            }
            v.push_back(x);
        }
        rp.push_back((int64_t)ci.size());
    }
    CSRMatrix A{n, n, (int64_t)ci.size(), nullptr, nullptr, nullptr};
    A.row_pointers = static_cast<int64_t *>(std::malloc(rp.size() * 8));
    A.col_indices = static_cast<int64_t *>(std::malloc(std::max<size_t>(ci.size(), 1) * 8));
    A.csr_values = static_cast<double *>(std::malloc(std::max<size_t>(v.size(), 1) * 8));
    std::memcpy(A.row_pointers, rp.data(), rp.size() * 8);
    if (!ci.empty()) std::memcpy(A.col_indices, ci.data(), ci.size() * 8);
    if (!v.empty()) std::memcpy(A.csr_values, v.data(), v.size() * 8);
    return A;
}

std::string contents(const std::string &p) {
    std::string s;
    FILE *f = std::fopen(p.c_str(), "rb");
    if (f == nullptr) return s;
    char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

TEST_F(MatrixMarketThreads, WriterRoundTripIsBitForBit) {
    for (int field : {LUPREP_MM_FIELD_REAL, LUPREP_MM_FIELD_INTEGER, LUPREP_MM_FIELD_PATTERN}) {
        for (int64_t n : {0, 1, 7, 30000}) {
            CSRMatrix A = random_matrix(n, (uint64_t)(n + field), field == LUPREP_MM_FIELD_INTEGER);
            std::string first_text;
            for (const char *name : {"w.mtx", "w.mtx.gz"}) {
                for (int threads : {1, 5, 16}) {
                    const std::string p = path(name);
                    luprep_options options{};
                    options.num_threads = threads;
                    luprep_error error;
                    ASSERT_EQ(luprep_write_matrix_market(p.c_str(), &A, field, &options, &error),
                              LUPREP_OK)
                        << error.message;
                    EXPECT_EQ(error.status, 0);
                    const Read r = read_file(p, threads);
                    ASSERT_EQ(r.status, LUPREP_OK) << r.message;
                    EXPECT_EQ(r.info.compressed, name[5] == '.' ? 1 : 0);
                    EXPECT_EQ(r.n, n);
                    EXPECT_EQ(r.row_pointers,
                              std::vector<int64_t>(A.row_pointers, A.row_pointers + n + 1));
                    EXPECT_EQ(r.col_indices,
                              std::vector<int64_t>(A.col_indices, A.col_indices + A.nnz));
                    std::vector<uint64_t> bits((size_t)A.nnz);
                    if (field == LUPREP_MM_FIELD_PATTERN)
                        for (uint64_t &b : bits) std::memcpy(&b, &(const double &)1.0, 8);
                    else if (!bits.empty())
                        std::memcpy(bits.data(), A.csr_values, bits.size() * 8);
                    EXPECT_EQ(r.value_bits, bits) << name << " " << threads;
                    if (name[5] != '.') {  // plain text: the same bytes for every thread count
                        const std::string text = contents(p);
                        if (first_text.empty()) first_text = text;
                        EXPECT_EQ(text, first_text);
                    }
                }
            }
            luprep_free_csr_matrix(&A);
        }
    }
}

// Cancelled from its progress report, the writer leaves neither the file nor a temporary one.
TEST_F(MatrixMarketThreads, CancelledWriteLeavesNoFile) {
    CSRMatrix A = random_matrix(600000, 9, false);
    Reports reports;
    reports.cancel_after = 0;
    luprep_options options{};
    options.num_threads = 1;
    options.progress = [](const luprep_progress *p, void *data) {
        Reports &r = *static_cast<Reports *>(data);
        r.in_order = r.in_order && p->phase == LUPREP_PHASE_WRITE && p->done >= r.last_done;
        r.last_done = p->done;
        return ++r.calls > r.cancel_after ? 1 : 0;
    };
    options.progress_data = &reports;
    luprep_error error;
    const int status = luprep_write_matrix_market(path("c.mtx").c_str(), &A, LUPREP_MM_FIELD_REAL,
                                                  &options, &error);
    luprep_free_csr_matrix(&A);
    if (reports.calls == 0) GTEST_SKIP() << "the write took less than one report interval";
    EXPECT_EQ(status, LUPREP_ERR_CANCELLED) << error.message;
    EXPECT_TRUE(reports.in_order);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(MatrixMarketThreads, WriterRefusesWhatItCannotWriteAndLeavesNoFile) {
    CSRMatrix A = random_matrix(20, 3, false);
    const std::string p = path("never.mtx");
    luprep_error error;
    A.col_indices[2] = 20;  // outside the matrix
    EXPECT_EQ(luprep_write_matrix_market(p.c_str(), &A, LUPREP_MM_FIELD_REAL, nullptr, &error),
              LUPREP_MM_ERR_INVALID_MATRIX);
    EXPECT_NE(std::string(error.message).find("column index outside the matrix"), std::string::npos)
        << error.message;
    A.col_indices[2] = 0;
    A.csr_values[1] = 0.5;
    EXPECT_EQ(luprep_write_matrix_market(p.c_str(), &A, LUPREP_MM_FIELD_INTEGER, nullptr, &error),
              LUPREP_MM_ERR_INVALID_MATRIX);
    EXPECT_EQ(access(p.c_str(), F_OK), -1);
    const std::string missing = dir_ + "/no/such/folder/m.mtx";
    EXPECT_EQ(
        luprep_write_matrix_market(missing.c_str(), &A, LUPREP_MM_FIELD_PATTERN, nullptr, &error),
        LUPREP_MM_ERR_WRITE);
    EXPECT_EQ(error.message, missing + ": cannot create: No such file or directory");
    // Nothing is left beside the target either (no temporary file).
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
    // The process-ending form reports the same line and ends with status 1.
    EXPECT_EXIT(
        write_matrix_market(missing.c_str(), &A, LUPREP_MM_FIELD_PATTERN),
        ::testing::ExitedWithCode(1),
        "^\\[ERROR\\] src/io/write_matrix_market\\.cpp:[0-9]+ --- .*/no/such/folder/m\\.mtx: "
        "cannot create: No such file or directory\n");
    luprep_free_csr_matrix(&A);
}

// The unprivileged user of the tests that need one when they run as root.
constexpr uid_t kNobody = 65534;

// Runs body in a forked child, as kNobody when the tests run as root (the folder `dir` is then
// opened to every user); true when body returned true.
bool as_unprivileged(const std::string &dir, const std::function<bool()> &body) {
    const bool root = geteuid() == 0;
    if (root && chmod(dir.c_str(), 0777) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A file that exists is replaced as `>` would write it: only when the caller may write it, with
// its permission bits, owner and group; through links, the file they name is written.
TEST_F(MatrixMarketThreads, WriterTreatsAnExistingTargetAsRedirectionDoes) {
    CSRMatrix A = random_matrix(5, 4, false);
    const auto write_to = [&](const std::string &p, luprep_error &error) {
        return luprep_write_matrix_market(p.c_str(), &A, LUPREP_MM_FIELD_REAL, nullptr, &error);
    };
    luprep_error error;
    ASSERT_EQ(write_to(path("expected.mtx"), error), LUPREP_OK) << error.message;
    const std::string written = contents(path("expected.mtx"));
    const auto mode_of = [](const std::string &p) {
        struct stat st {};
        EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };

    // A read-only file is refused (its folder is writable; the caller does not own it when the
    // tests run as root).
    write("readonly.mtx", "old");
    ASSERT_EQ(chmod(path("readonly.mtx").c_str(), 0444), 0);
    EXPECT_TRUE(as_unprivileged(dir_, [&] {
        luprep_error e;
        return write_to(path("readonly.mtx"), e) == LUPREP_MM_ERR_WRITE &&
               std::string(e.message) == path("readonly.mtx") + ": cannot write: Permission denied";
    }));
    EXPECT_EQ(contents(path("readonly.mtx")), "old");

    // Modes that differ from what a new file gets are kept.
    for (const mode_t mode : {0600, 0640, 0755, 02775}) {
        write("mode.mtx", "old");
        ASSERT_EQ(chmod(path("mode.mtx").c_str(), mode), 0);
        ASSERT_EQ(write_to(path("mode.mtx"), error), LUPREP_OK) << error.message;
        EXPECT_EQ(contents(path("mode.mtx")), written);
        EXPECT_EQ(mode_of(path("mode.mtx")), mode) << std::oct << mode;
    }

    // Links: the file named is written and the link stays (also a link that names a file not
    // there yet, relative to its own folder, and a link to a link).
    std::filesystem::create_directory(path("sub"));
    write("named.mtx", "old");
    ASSERT_EQ(symlink("named.mtx", path("link.mtx").c_str()), 0);
    ASSERT_EQ(symlink("link.mtx", path("link2.mtx").c_str()), 0);
    ASSERT_EQ(symlink("../new.mtx", path("sub/dangling.mtx").c_str()), 0);
    for (const char *link : {"link.mtx", "link2.mtx", "sub/dangling.mtx"}) {
        ASSERT_EQ(write_to(path(link), error), LUPREP_OK) << link << ": " << error.message;
        struct stat st {};
        EXPECT_EQ(lstat(path(link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
    }
    EXPECT_EQ(contents(path("named.mtx")), written);
    EXPECT_EQ(contents(path("new.mtx")), written);
    ASSERT_EQ(symlink("loop_b", path("loop_a").c_str()), 0);
    ASSERT_EQ(symlink("loop_a", path("loop_b").c_str()), 0);
    EXPECT_EQ(write_to(path("loop_a"), error), LUPREP_MM_ERR_WRITE);
    EXPECT_EQ(std::string(error.message),
              path("loop_a") + ": cannot write: Too many levels of symbolic links");

    if (geteuid() == 0) {
        // Another user's file keeps its owner and group: given back to them by root, and
        // written in place by a user who may write it but cannot give a new file away.
        write("theirs.mtx", "old");
        ASSERT_EQ(chown(path("theirs.mtx").c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(write_to(path("theirs.mtx"), error), LUPREP_OK) << error.message;
        write("roots.mtx", "old");
        ASSERT_EQ(chmod(path("roots.mtx").c_str(), 0666), 0);
        EXPECT_TRUE(as_unprivileged(dir_, [&] {
            luprep_error e;
            return write_to(path("roots.mtx"), e) == LUPREP_OK;
        }));
        for (const auto &[name, owner] : {std::pair<const char *, uid_t>{"theirs.mtx", kNobody},
                                          {"roots.mtx", 0}}) {
            struct stat st {};
            EXPECT_EQ(stat(path(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, owner) << name;
            EXPECT_EQ(st.st_gid, (gid_t)owner) << name;
            EXPECT_EQ(contents(path(name)), written) << name;
        }
    }
    // No temporary file is left beside any of them.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    luprep_free_csr_matrix(&A);
}

}  // namespace
