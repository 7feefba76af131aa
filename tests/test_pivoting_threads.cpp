// Static pivoting on several threads: every thread count and both index widths of the search
// state give the outputs of one thread bit for bit, on matrices large enough that every
// parallel loop is really cut into parts, also when several threads call at once; and a process
// forked after a threaded call can make threaded calls of its own (the child starts a pool of
// waiting threads of its own: it inherits none of its parent's threads).
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <luprep/luprep.h>

#include "child_process.h"
#include "testing/generators.h"

namespace {

using luprep_test::CsrArrays;
using luprep_test::Family;

// The four outputs as bytes, for exact comparison.
struct Outputs {
    int status = -1;
    std::vector<int64_t> perm, iperm;
    std::vector<uint64_t> row_scale, col_scale;  // bits, so that -0.0 and NaN count
    bool operator==(const Outputs &o) const {
        return status == o.status && perm == o.perm && iperm == o.iperm &&
               row_scale == o.row_scale && col_scale == o.col_scale;
    }
};

std::vector<uint64_t> bits(const double *p, int64_t n) {
    std::vector<uint64_t> b((size_t)n);
    std::memcpy(b.data(), p, (size_t)n * sizeof(double));
    return b;
}

Outputs pivot(const CsrArrays &a, int threads, int index_width) {
    const CSRMatrix S = a.view();
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = threads;
    options.index_width = index_width;
    luprep_pivot_result r{};
    luprep_error error{};
    Outputs out;
    out.status = luprep_pivot(&S, &options, &r, &error);
    if (out.status != LUPREP_OK) return out;
    out.perm.assign(r.perm, r.perm + r.n);
    out.iperm.assign(r.iperm, r.iperm + r.n);
    out.row_scale = bits(r.row_scale, r.n);
    out.col_scale = bits(r.col_scale, r.n);
    luprep_free_pivot_result(&r);
    return out;
}

// Structurally singular: rows hold i and i + 1 (values vary), the last two only column 0.
CsrArrays singular(int64_t n) {
    CsrArrays a;
    a.n = n;
    for (int64_t i = 0; i < n; ++i) {
        if (i < n - 2) {
            a.col_indices.insert(a.col_indices.end(), {i, i + 1});
            a.values.insert(a.values.end(), {1.0 + (double)(i % 3), 2.0});
        } else {
            a.col_indices.push_back(0);
            a.values.push_back(0.5);
        }
        a.row_pointers.push_back((int64_t)a.col_indices.size());
    }
    return a;
}

// Every family (complete initial matchings, long searches, ties everywhere, dense rows and
// columns), a structurally singular matrix and one with long rows that are not sorted.
std::vector<CsrArrays> matrices() {
    std::vector<CsrArrays> list;
    for (Family f : luprep_test::kAllFamilies) list.push_back(luprep_test::generate(f, 3000, 7));
    list.push_back(singular(2000));
    CsrArrays dense;  // 40 rows of 60 entries in decreasing column order, then a diagonal
    dense.n = 400;
    for (int64_t i = 0; i < dense.n; ++i) {
        if (i < 40) {
            for (int64_t k = 59; k >= 0; --k) {
                dense.col_indices.push_back((i * 7 + k * 3) % dense.n);
                dense.values.push_back(1.0 + (double)((i + k) % 5));
            }
        } else {
            dense.col_indices.push_back(i);
            dense.values.push_back(2.0);
        }
        dense.row_pointers.push_back((int64_t)dense.col_indices.size());
    }
    list.push_back(dense);
    return list;
}

TEST(PivotingThreads, EveryThreadCountAndIndexWidthGivesTheSameBits) {
    for (const CsrArrays &a : matrices()) {
        const Outputs one = pivot(a, 1, 0);
        ASSERT_EQ(one.status, LUPREP_OK) << "n = " << a.n;
        for (int threads : {2, 3, 7, 16}) {
            EXPECT_TRUE(pivot(a, threads, 0) == one)
                << "n = " << a.n << ", " << threads << " threads";
        }
        EXPECT_TRUE(pivot(a, 1, 64) == one) << "n = " << a.n << ", 64-bit search state";
        EXPECT_TRUE(pivot(a, 5, 64) == one) << "n = " << a.n << ", 64-bit, 5 threads";
    }
}

using luprep_test::arrow;

// The default thread count cuts a loop by its size: between 10^5 and 4 * 10^5 entries the
// cost transform's threads lower column minima of their own, merged afterwards (ties across
// threads in the arrow and in the matrix of equal values), and beyond that the minima take
// threads of their own. Every machine gives the bits of one thread.
TEST(PivotingThreads, DefaultThreadCountGivesTheBitsOfOneThread) {
    const CsrArrays list[] = {luprep_test::generate(Family::dominant_diagonal, 30000, 2),
                              luprep_test::generate(Family::all_equal, 30000, 2),
                              luprep_test::generate(Family::circuit, 50000, 2), arrow(40000)};
    for (const CsrArrays &a : list) {
        const Outputs one = pivot(a, 1, 0);
        ASSERT_EQ(one.status, LUPREP_OK) << "n = " << a.n;
        EXPECT_TRUE(pivot(a, 0, 0) == one) << "n = " << a.n << ", nnz = " << a.nnz();
    }
}

// One thread on more than 2^18 columns keeps each column's minimum and word side by side in
// one record, in a block that also holds another working array until the search releases it;
// several threads keep them in two arrays. Both give the same bits: with a complete first
// matching, with ties for one column, with an incomplete matching after searches (whose
// unmatched columns the final phase lists in that other array) and with long unsorted rows.
TEST(PivotingThreads, MinimaInRecordsGiveTheBitsOfSeveralThreads) {
    constexpr int64_t n = 270000;
    std::vector<CsrArrays> list = {luprep_test::generate(Family::dominant_diagonal, n, 4),
                                   arrow(n)};
    list.push_back(singular(n));
    CsrArrays unsorted;  // every 5000th row holds 40 columns in decreasing order, the others 2
    unsorted.n = n;
    for (int64_t i = 0; i < n; ++i) {
        if (i % 5000 == 0) {
            for (int64_t k = 0; k < 40; ++k) {
                unsorted.col_indices.push_back((i + 39 - k) % n);
                unsorted.values.push_back(1.0 + (double)(k % 7));
            }
        } else {
            unsorted.col_indices.insert(unsorted.col_indices.end(), {i, (i * 7 + 3) % n});
            unsorted.values.insert(unsorted.values.end(), {2.0 + (double)(i % 3), 1.5});
            if ((i * 7 + 3) % n == i) {  // one entry, not the same column twice
                unsorted.col_indices.pop_back();
                unsorted.values.pop_back();
            }
        }
        unsorted.row_pointers.push_back((int64_t)unsorted.col_indices.size());
    }
    list.push_back(unsorted);
    for (const CsrArrays &a : list) {
        const Outputs one = pivot(a, 1, 0);
        ASSERT_EQ(one.status, LUPREP_OK) << "n = " << a.n << ", nnz = " << a.nnz();
        EXPECT_TRUE(pivot(a, 4, 0) == one) << "n = " << a.n << ", nnz = " << a.nnz();
    }
}

// On several threads the second pass of the initial matching tries the rows of each block (2^12
// rows, then twice as many each time up to 2^16) ahead and skips the sure failures: with the dense rows and columns of the circuit
// family nearly every row fails (tried ahead in every block), with all values equal most rows
// match (tried ahead in the first block only), and a singular matrix ends the pass with rows
// left. Each gives the bits of one thread.
TEST(PivotingThreads, SecondPassTriedAheadGivesTheBitsOfOneThread) {
    const CsrArrays list[] = {luprep_test::generate(Family::circuit, 70000, 5),
                              luprep_test::generate(Family::all_equal, 70000, 6),
                              luprep_test::generate(Family::wide_range, 40000, 7),
                              singular(70000)};
    for (const CsrArrays &a : list) {
        const Outputs one = pivot(a, 1, 0);
        ASSERT_EQ(one.status, LUPREP_OK) << "n = " << a.n;
        EXPECT_TRUE(pivot(a, 4, 0) == one) << "n = " << a.n << ", nnz = " << a.nnz();
    }
}

TEST(PivotingThreads, RefusedInputsAreReportedAsOnOneThread) {
    // The first bad row or entry in row order is the one reported, whichever part holds it.
    CsrArrays a = luprep_test::generate(Family::wide_range, 3000, 3);
    a.values[(size_t)a.row_pointers[2500]] = std::nan("");  // late, in another part
    a.col_indices[(size_t)a.row_pointers[1200] + 1] = a.col_indices[(size_t)a.row_pointers[1200]];
    for (int threads : {1, 4}) {
        const CSRMatrix S = a.view();
        luprep_options options{};
        options.num_threads = threads;
        luprep_pivot_result r{};
        luprep_error error{};
        EXPECT_EQ(luprep_pivot(&S, &options, &r, &error), LUPREP_ERR_DUPLICATE_ENTRY);
        EXPECT_EQ(error.row, 1200) << threads << " threads";
        EXPECT_EQ(error.position, a.row_pointers[1200] + 1);
    }
}

// Threaded calls made at the same time from several threads: one region at a time runs on the
// pool of waiting threads, the others start threads of their own, and every call gives the bits
// of one thread.
TEST(PivotingThreads, CallsFromSeveralThreadsAtOnceGiveTheBitsOfOneThread) {
    const CsrArrays a = luprep_test::generate(Family::circuit, 20000, 6);
    const Outputs one = pivot(a, 1, 0);
    ASSERT_EQ(one.status, LUPREP_OK);
    constexpr int kCallers = 4;
    std::vector<int> same(kCallers, 0);
    std::vector<std::thread> callers;
    for (int k = 0; k < kCallers; ++k) {
        callers.emplace_back([&, k] {
            for (int call = 0; call < 5; ++call) same[(size_t)k] += pivot(a, 2 + k, 0) == one;
        });
    }
    for (std::thread &caller : callers) caller.join();
    for (int k = 0; k < kCallers; ++k) EXPECT_EQ(same[(size_t)k], 5) << "caller " << k;
}

// The signal masks of the pool's threads ("luprep worker"), one per thread; empty without /proc.
std::vector<uint64_t> pooled_thread_masks() {
    std::vector<uint64_t> masks;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return masks;
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
        std::string line, name;
        uint64_t blocked = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
        }
        if (name == "luprep worker") masks.push_back(blocked);
    }
    closedir(tasks);
    return masks;
}

// The processors this process may run on.
int available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return (int)std::thread::hardware_concurrency();
    return CPU_COUNT(&set);
}

// The pool's waiting threads outlive the call: they block every signal, so that a signal sent
// to the process (Ctrl-C, say) reaches one of the program's own threads.
TEST(PivotingThreads, PooledThreadsBlockSignals) {
    if (access("/proc/self/task", R_OK) != 0) GTEST_SKIP() << "no /proc/self/task";
    if (available_cores() < 4) GTEST_SKIP() << "fewer than 4 processors: the count is capped";
    const CsrArrays a = luprep_test::generate(Family::circuit, 5000, 5);
    ASSERT_EQ(pivot(a, 4, 0).status, LUPREP_OK);  // leaves at least three threads waiting
    const std::vector<uint64_t> masks = pooled_thread_masks();
    for (const uint64_t blocked : masks) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGCHLD}) {
            EXPECT_TRUE((blocked >> (sig - 1)) & 1) << "signal " << sig;
        }
    }
    EXPECT_GE(masks.size(), 3u);
}

// A thread count beyond what the machine or the work can use is capped: a 2 x 2 matrix takes
// no more threads than it stores entries whatever the count, and no call keeps more threads
// waiting than the processors less the caller's.
TEST(PivotingThreads, AbsurdThreadCountsAreCapped) {
    if (access("/proc/self/task", R_OK) != 0) GTEST_SKIP() << "no /proc/self/task";
    const size_t before = pooled_thread_masks().size();
    const CsrArrays tiny = luprep_test::generate(Family::circuit, 2, 1);
    const CsrArrays a = luprep_test::generate(Family::circuit, 5000, 5);
    const Outputs one = pivot(a, 1, 0);
    for (const int threads : {20000, INT_MAX}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(pivot(tiny, threads, 0).status, LUPREP_OK);
        ASSERT_LE(pooled_thread_masks().size(), std::max(before, tiny.col_indices.size() - 1));
    }
    for (const int threads : {20000, INT_MAX}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(pivot(a, threads, 0) == one);
        EXPECT_LE(pooled_thread_masks().size(),
                  std::max<size_t>(before, (size_t)available_cores() - 1));
    }
}

// Runs body in a forked child and returns its exit status, or -1 when it was killed or did not
// finish within two minutes (a child that waits for threads it does not have would wait forever;
// it is killed). body ends with _exit: no test framework state is used in the child.
int exit_status_of_child(const std::function<void()> &body) {
    const pid_t child = fork();
    if (child == -1) return -1;
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    for (int tenth = 0; tenth < 1200 && done == 0; ++tenth) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) usleep(100000);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return done == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PivotingThreads, ForkedChildMakesThreadedCalls) {
    const CsrArrays a = luprep_test::generate(Family::circuit, 5000, 5);
    const Outputs parent = pivot(a, 4, 0);
    ASSERT_EQ(parent.status, LUPREP_OK);
    const int status = exit_status_of_child([&] {
        // Only async-signal-safe exits from here on: no test framework state in the child.
        const bool same = pivot(a, 4, 0) == parent && pivot(a, 3, 64) == parent;
        _exit(same ? 0 : 1);
    });
    EXPECT_EQ(status, 0) << "1: the child's outputs differ from the parent's; -1: it was killed "
                            "or its threaded calls did not finish";
}

// A process that can start no thread at all (its address space holds no room for a thread's
// stack) still completes threaded calls, every share on the calling thread, with the same bits:
// the pool cannot start its threads and the regions' own threads cannot start either.
TEST(PivotingThreads, CallsWhereNoThreadCanStartGiveTheSameBits) {
#ifdef LUPREP_TEST_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's own address space reservations defeat the limit";
#else
    if (luprep_test::address_space_bytes() == 0) GTEST_SKIP() << "no /proc/self/statm";
    const CsrArrays a = luprep_test::generate(Family::grid2d, 20000, 3);
    const Outputs one = pivot(a, 1, 0);
    ASSERT_EQ(one.status, LUPREP_OK);
    const int status = exit_status_of_child([&] {
        // Room for the arrays of the call (about 2 MB), none for a thread's stack of 8 MB.
        const rlim_t limit = luprep_test::address_space_bytes() + (7u << 20);
        const rlimit rl{limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(3);
        // Threads that start all the same take stacks that the C library kept from threads
        // joined before the fork; they hold them, waiting, until none is left.
        static std::atomic<bool> release{false};
        std::vector<std::thread> holders;
        holders.reserve(256);
        try {
            while (holders.size() < 256) {
                holders.emplace_back([] {
                    while (!release.load()) usleep(1000);
                });
            }
            _exit(2);  // threads keep starting: the limit does not stop them here
        } catch (const std::system_error &) {
        }
        _exit(pivot(a, 4, 0) == one && pivot(a, 3, 64) == one ? 0 : 1);
    });
    if (status == 2 || status == 3) GTEST_SKIP() << "threads cannot be kept from starting here";
    EXPECT_EQ(status, 0) << "1: the outputs differ from one thread's; -1: killed or stuck";
#endif
}

}  // namespace
