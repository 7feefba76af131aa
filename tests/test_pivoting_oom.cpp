// Every allocation that the library's status-returning calls make, failed in turn: the call must
// return the out-of-memory status, release everything it took, and throw nothing. Static
// pivoting and the symmetric form name what they were allocating and the bytes they asked for
// when the allocation was theirs (malloc); one made by operator new (a container's, a thread's)
// is reported as out of memory too.
//
// This program replaces malloc, aligned_alloc, free and operator new and delete (forwarding to
// the C library's own __libc_malloc, __libc_memalign and __libc_free), so that the k-th
// allocation made on the calling thread during one call can be made to fail. Blocks taken on
// other threads (the pool's) are neither counted nor failed. glibc only; not built under the
// sanitizers, whose allocators must see every block.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include <luprep/matrix_market.h>
#include <luprep/pivoting.h>
#include <luprep/symmetric.h>

#include "testing/pivot_fixture.h"

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_memalign(size_t alignment, size_t size);
extern "C" void __libc_free(void *block);

namespace {

// Allocations are counted and tracked only while armed (during one library call), and only on
// the thread that armed it.
struct FailingAllocator {
    bool armed = false;
    long countdown = -1;  // the allocation that fails when this reaches 0
    bool failed = false;
    bool failed_in_new = false;  // the failed allocation was operator new's
    size_t failed_size = 0;
    static constexpr int kSlots = 256;
    void *live[kSlots] = {};  // blocks taken while armed and not yet freed
    size_t live_size[kSlots] = {};
    int live_count = 0;
    bool overflow = false;
};
FailingAllocator g_alloc;
thread_local bool t_caller = false;  // this thread armed the allocator
thread_local bool t_in_new = false;  // the allocation under way is operator new's
std::atomic_flag g_live_lock = ATOMIC_FLAG_INIT;  // guards g_alloc.live (free runs anywhere)

struct LiveLock {
    LiveLock() {
        while (g_live_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~LiveLock() { g_live_lock.clear(std::memory_order_release); }
};

// One allocation: failed when its turn comes, else taken by `take` and tracked.
template <typename Take>
void *counted(size_t size, Take take) {
    if (!g_alloc.armed || !t_caller) return take();
    if (g_alloc.countdown-- == 0) {
        g_alloc.failed = true;
        g_alloc.failed_in_new = t_in_new;
        g_alloc.failed_size = size;
        return nullptr;
    }
    void *block = take();
    if (block != nullptr) {
        const LiveLock lock;
        if (g_alloc.live_count < FailingAllocator::kSlots) {
            g_alloc.live_size[g_alloc.live_count] = size;
            g_alloc.live[g_alloc.live_count++] = block;
        } else {
            g_alloc.overflow = true;
        }
    }
    return block;
}

}  // namespace

extern "C" void *malloc(size_t size) {
    return counted(size, [size] { return __libc_malloc(size); });
}

// The search's column records are taken on a cache-line boundary.
extern "C" void *aligned_alloc(size_t alignment, size_t size) {
    return counted(size, [alignment, size] { return __libc_memalign(alignment, size); });
}

extern "C" void free(void *block) {
    if (block == nullptr) return;
    {
        const LiveLock lock;
        for (int i = 0; i < g_alloc.live_count; ++i) {
            if (g_alloc.live[i] == block) {
                --g_alloc.live_count;
                g_alloc.live[i] = g_alloc.live[g_alloc.live_count];
                g_alloc.live_size[i] = g_alloc.live_size[g_alloc.live_count];
                break;
            }
        }
    }
    __libc_free(block);
}

// operator new and delete through the functions above, marked as operator new's.
namespace {
void *new_block(size_t size, size_t alignment = 0) {
    t_in_new = true;
    void *block = alignment == 0 ? malloc(size > 0 ? size : 1)
                                 : aligned_alloc(alignment, (size + alignment - 1) / alignment *
                                                                alignment);
    t_in_new = false;
    return block;
}
void *new_or_throw(size_t size, size_t alignment = 0) {
    void *block = new_block(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
}  // namespace

void *operator new(size_t size) { return new_or_throw(size); }
void *operator new[](size_t size) { return new_or_throw(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return new_block(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return new_block(size); }
void *operator new(size_t size, std::align_val_t a) { return new_or_throw(size, (size_t)a); }
void *operator new[](size_t size, std::align_val_t a) { return new_or_throw(size, (size_t)a); }
void operator delete(void *block) noexcept { free(block); }
void operator delete[](void *block) noexcept { free(block); }
void operator delete(void *block, size_t) noexcept { free(block); }
void operator delete[](void *block, size_t) noexcept { free(block); }
void operator delete(void *block, std::align_val_t) noexcept { free(block); }
void operator delete[](void *block, std::align_val_t) noexcept { free(block); }
void operator delete(void *block, size_t, std::align_val_t) noexcept { free(block); }
void operator delete[](void *block, size_t, std::align_val_t) noexcept { free(block); }

namespace {

using luprep_test::Entry;
using luprep_test::TestMatrix;

struct Outcome {
    int status = -1;
    std::string message;
    bool failed = false;  // the chosen allocation was reached (and failed)
    bool failed_in_new = false;  // it was operator new's
    size_t failed_size = 0;
    int live_after = 0;  // blocks taken during the call and not released by it
    std::string live_sizes;  // their sizes in bytes
    bool threw = false;
};

luprep_options one_thread(int index_width) {
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = 1;
    options.index_width = index_width;
    return options;
}

// Runs call(error) with the k-th allocation failing; call frees its results on success.
template <typename Call>
Outcome failing_at(long k, Call call) {
    luprep_error error;
    Outcome o;
    {
        const LiveLock lock;
        g_alloc = FailingAllocator{};
    }
    g_alloc.countdown = k;
    t_caller = true;
    g_alloc.armed = true;
    try {
        o.status = call(&error);
    } catch (...) {
        o.threw = true;
    }
    g_alloc.armed = false;
    t_caller = false;
    o.failed = g_alloc.failed;
    o.failed_in_new = g_alloc.failed_in_new;
    o.failed_size = g_alloc.failed_size;
    o.live_after = g_alloc.live_count;
    for (int i = 0; i < g_alloc.live_count; ++i) {
        o.live_sizes += (i > 0 ? ", " : "") + std::to_string(g_alloc.live_size[i]);
    }
    EXPECT_FALSE(g_alloc.overflow);
    if (!o.threw && o.status != LUPREP_OK) o.message = error.message;
    return o;
}

// Fails each allocation of call in turn, until a call runs without reaching the one chosen;
// returns what was being allocated each time, in order, where the message names it. A failure
// must give the out-of-memory status (or the call does without that allocation and ends as it
// would anyway) and leave nothing allocated; with `named`, a failed malloc's message must hold
// the name and the bytes requested. The call that completes must give `final_status`.
template <typename Call>
std::vector<std::string> names_of_failed_allocations(Call call, int final_status,
                                                     bool named = true) {
    static const std::regex form(
        R"(^out of memory allocating the (.+) \(([0-9]+) bytes\) for n = .*$)");
    std::vector<std::string> names;
    for (long k = 0;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const Outcome o = failing_at(k, call);
        EXPECT_FALSE(o.threw) << "an exception left the C interface";
        EXPECT_EQ(o.live_after, 0) << "blocks of " << o.live_sizes
                                   << " bytes still held after the call, which failed "
                                   << (o.failed_in_new ? "operator new" : "malloc") << " of "
                                   << o.failed_size << " bytes: " << o.message;
        if (o.threw) break;
        if (!o.failed) {
            EXPECT_EQ(o.status, final_status) << o.message;
            break;
        }
        if (o.status == final_status) continue;  // the call did without (a shortcut's scratch)
        EXPECT_EQ(o.status, LUPREP_ERR_OUT_OF_MEMORY) << o.message;
        EXPECT_NE(o.message.find("out of memory"), std::string::npos) << o.message;
        std::smatch parts;
        if (!named || o.failed_in_new) {
            // no name to check: operator new's blocks are a container's or a thread's
        } else if (!std::regex_match(o.message, parts, form)) {
            ADD_FAILURE() << "the message does not say what and how many bytes: " << o.message;
        } else {
            names.push_back(parts[1]);
            EXPECT_EQ(parts[2], std::to_string(o.failed_size)) << o.message;
        }
        if (k == 1000) {
            ADD_FAILURE() << "the call never completes";
            break;
        }
    }
    return names;
}

// What static pivoting allocates, in order, before its first phase: the four outputs, then one
// block for everything else, the search's records included. Nothing after.
const std::vector<std::string> kWorkingArrays = {
    "working array col_perm", "working array row_perm", "working array col_scale_value",
    "working array row_scale_value",
    "working arrays queue, ans_queue, rowptr_tmp, save_tmp, fabs_value, max_value and the "
    "search's records"};

// Order n: rows 0 and 1 hold only column 0, row i >= 2 holds column i, column 1 is empty. The
// initial matching leaves a row over, so the search runs (and fails) and takes its records.
TestMatrix needs_a_search(int64_t n) {
    std::vector<std::vector<Entry>> rows = {{{0, 1.0}}, {{0, 2.0}}};
    for (int64_t i = 2; i < n; ++i) rows.push_back({{i, 1.0 + (double)(i % 7)}});
    return TestMatrix::from_rows(rows);
}

// Symmetric tridiagonal (4 on the diagonal, 1 beside it) of order 1000; with `break_symmetry`
// one entry above the diagonal differs from its mirror.
TestMatrix tridiagonal(bool break_symmetry) {
    std::vector<std::vector<Entry>> rows;
    for (int64_t i = 0; i < 1000; ++i) {
        std::vector<Entry> row;
        if (i > 0) row.push_back({i - 1, 1.0});
        row.push_back({i, 4.0});
        if (i + 1 < 1000) row.push_back({i + 1, break_symmetry && i == 500 ? 2.0 : 1.0});
        rows.push_back(row);
    }
    return TestMatrix::from_rows(rows);
}

// The search runs (and fails) on a small call and a larger one, with both index widths; every
// allocation that makes the call fail is one of the memory plan's, made before the first phase
// (so no failure can come after a phase has run), and the first one after them is the
// structural rank's, which the call does without.
TEST(OutOfMemory, StaticPivotingTakesAllItsMemoryBeforeTheFirstPhase) {
    for (const int64_t n : {100, 1000, 20000}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        TestMatrix m = needs_a_search(n);
        const CSRMatrix csr = m.csr();
        for (const int index_width : {0, 64}) {
            SCOPED_TRACE(index_width == 0 ? "32-bit search records" : "64-bit search records");
            const luprep_options options = one_thread(index_width);
            const auto call = [&](luprep_error *error) {
                luprep_pivot_result result;
                const int status = luprep_pivot(&csr, &options, &result, error);
                if (status == LUPREP_OK) {
                    EXPECT_EQ(result.matched, n - 1);
                    luprep_free_pivot_result(&result);
                }
                return status;
            };
            EXPECT_EQ(names_of_failed_allocations(call, LUPREP_OK), kWorkingArrays);
            const Outcome after_plan = failing_at((long)kWorkingArrays.size(), call);
            EXPECT_TRUE(after_plan.failed) << "the structural rank allocates nothing";
            EXPECT_EQ(after_plan.status, LUPREP_OK) << after_plan.message;
        }
    }
}

// Blocks at opposite ends of the double range: no one shift of all rows and columns brings
// their factors into the normal range, so each block takes a shift of its own. The outputs must
// not depend on how much memory is free: with any allocation failing, the call either fails for
// want of one of the memory plan's arrays, before any phase has run, or gives the outputs of the
// unconstrained call bit for bit.
TEST(OutOfMemory, FactorsShiftedPerBlockDoNotDependOnFreeMemory) {
    using Rows = std::vector<std::vector<Entry>>;
    const Rows huge_beside_tiny = {{{0, 1e308}}, {{1, 3e-308}}};
    // A cycle of 3000 rows of two equal entries (a large component that needs no shift) beside
    // a tiny and a huge entry.
    Rows cycle_beside_blocks;
    const int64_t cycle = 3000;
    for (int64_t i = 0; i < cycle; ++i) {
        cycle_beside_blocks.push_back({{i, 2.0}, {(i + 1) % cycle, 2.0}});
    }
    cycle_beside_blocks.push_back({{cycle, 3e-308}});
    cycle_beside_blocks.push_back({{cycle + 1, 1e308}});
    struct Case {
        const char *name;
        Rows rows;
    };
    const Case cases[] = {
        {"huge beside tiny", huge_beside_tiny},
        {"a cycle beside tiny and huge", cycle_beside_blocks},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TestMatrix m = TestMatrix::from_rows(c.rows);
        const CSRMatrix csr = m.csr();
        const int64_t n = m.n();
        for (const int index_width : {0, 64}) {
            SCOPED_TRACE(index_width == 0 ? "32-bit search records" : "64-bit search records");
            const luprep_options options = one_thread(index_width);
            // The outputs of one call, copied into arrays sized beforehand: the copy takes no
            // memory while allocations are being failed.
            struct Outputs {
                std::vector<int64_t> perm, iperm;
                std::vector<double> row_scale, col_scale;
            };
            const auto sized = [n] {
                return Outputs{std::vector<int64_t>((size_t)n), std::vector<int64_t>((size_t)n),
                               std::vector<double>((size_t)n), std::vector<double>((size_t)n)};
            };
            Outputs unconstrained = sized(), constrained = sized();
            const auto call_into = [&](Outputs &out) {
                return [&csr, &options, &out, n](luprep_error *error) {
                    luprep_pivot_result result;
                    const int status = luprep_pivot(&csr, &options, &result, error);
                    if (status != LUPREP_OK) return status;
                    const size_t bytes = (size_t)n * 8;
                    std::memcpy(out.perm.data(), result.perm, bytes);
                    std::memcpy(out.iperm.data(), result.iperm, bytes);
                    std::memcpy(out.row_scale.data(), result.row_scale, bytes);
                    std::memcpy(out.col_scale.data(), result.col_scale, bytes);
                    luprep_free_pivot_result(&result);
                    return status;
                };
            };
            luprep_error error;
            ASSERT_EQ(call_into(unconstrained)(&error), LUPREP_OK) << error.message;
            for (int64_t i = 0; i < n; ++i) {
                ASSERT_TRUE(std::isnormal(unconstrained.row_scale[(size_t)i]) &&
                            std::isnormal(unconstrained.col_scale[(size_t)i]))
                    << "the blocks' own shifts bring every factor of row and column " << i + 1
                    << " into the normal range";
            }
            const auto same_bits = [n](const void *a, const void *b) {
                return std::memcmp(a, b, (size_t)n * 8) == 0;
            };
            for (long k = 0;; ++k) {
                SCOPED_TRACE("allocation " + std::to_string(k));
                const Outcome o = failing_at(k, call_into(constrained));
                EXPECT_FALSE(o.threw);
                EXPECT_EQ(o.live_after, 0) << "blocks of " << o.live_sizes << " bytes held";
                if (o.threw || !o.failed) break;
                if (o.status == LUPREP_ERR_OUT_OF_MEMORY) {
                    bool planned = false;
                    for (const std::string &name : kWorkingArrays) {
                        planned = planned || o.message.find(name) != std::string::npos;
                    }
                    EXPECT_TRUE(planned) << "failed after the memory plan: " << o.message;
                    continue;
                }
                ASSERT_EQ(o.status, LUPREP_OK) << o.message;
                EXPECT_TRUE(same_bits(constrained.perm.data(), unconstrained.perm.data()));
                EXPECT_TRUE(same_bits(constrained.iperm.data(), unconstrained.iperm.data()));
                EXPECT_TRUE(same_bits(constrained.row_scale.data(), unconstrained.row_scale.data()))
                    << "row factors differ with allocation " << k << " failed";
                EXPECT_TRUE(same_bits(constrained.col_scale.data(), unconstrained.col_scale.data()))
                    << "column factors differ with allocation " << k << " failed";
                ASSERT_LT(k, 1000) << "the call never completes";
            }
        }
    }
}

TEST(OutOfMemory, SymmetricFormNamesEachAllocationWithItsBytesAndReleasesAll) {
    for (const bool asymmetric : {false, true}) {
        SCOPED_TRACE(asymmetric ? "asymmetric: the transpose is built" : "symmetric");
        TestMatrix m = tridiagonal(asymmetric);
        const CSRMatrix csr = m.csr();
        const luprep_options options = one_thread(0);
        const auto call = [&](luprep_error *error) {
            luprep_symmetric_result result;
            const int status = luprep_symmetric_pivot(&csr, &options, &result, error);
            if (status == LUPREP_OK) luprep_free_symmetric_result(&result);
            return status;
        };
        const std::vector<std::string> names =
            names_of_failed_allocations(call, asymmetric ? LUPREP_ERR_NOT_SYMMETRIC : LUPREP_OK);
        std::vector<std::string> expected = kWorkingArrays;
        if (asymmetric) {
            for (const char *name : {"column starts of the transpose", "slots of the transpose",
                                     "rows of the transpose", "values of the transpose"}) {
                expected.push_back(name);
            }
        } else {
            for (const char *name : {"scale", "pivots", "pivot scratch"}) expected.push_back(name);
        }
        EXPECT_EQ(names, expected);
    }
}

// The same on several threads: the cost transform's and the initial matching's records per
// thread, the threads of a region, the symmetric form's probe thread and transpose, and the
// reader's and the writer's buffers and names. The pool's threads are started before (they
// live on between calls, so what they take is no call's to release).
TEST(OutOfMemory, EveryCallOnSeveralThreadsReturnsTheStatusAndReleasesAll) {
    const int64_t n = 120000;
    std::vector<std::vector<Entry>> rows;
    for (int64_t i = 0; i < n; ++i) {
        std::vector<Entry> row;
        if (i > 0) row.push_back({i - 1, 1.0});
        row.push_back({i, 4.0 + (double)(i % 3)});
        if (i + 1 < n) row.push_back({i + 1, 1.0});
        rows.push_back(row);
    }
    TestMatrix tri = TestMatrix::from_rows(rows);
    rows[0].push_back({7, 3.0});  // no mirror: the symmetric form names it
    TestMatrix lopsided = TestMatrix::from_rows(rows);
    const CSRMatrix csr = tri.csr(), bad = lopsided.csr();
    luprep_options options{};
    options.size = sizeof options;
    options.num_threads = 4;
    const std::string path =
        ::testing::TempDir() + "oom_" + std::to_string((long)getpid()) + ".mtx";

    const auto pivot = [&](luprep_error *error) {
        luprep_pivot_result result;
        const int status = luprep_pivot(&csr, &options, &result, error);
        if (status == LUPREP_OK) luprep_free_pivot_result(&result);
        return status;
    };
    const auto symmetric = [&](const CSRMatrix *m) {
        return [&options, m](luprep_error *error) {
            luprep_symmetric_result result;
            const int status = luprep_symmetric_pivot(m, &options, &result, error);
            if (status == LUPREP_OK) luprep_free_symmetric_result(&result);
            return status;
        };
    };
    const auto write = [&](luprep_error *error) {
        return luprep_write_matrix_market(path.c_str(), &csr, LUPREP_MM_FIELD_REAL, &options,
                                          error);
    };
    const auto read = [&](luprep_error *error) {
        CSRMatrix A{};
        luprep_mm_info info{};
        const int status = luprep_mm_read(path.c_str(), &options, &A, &info, error);
        if (status == LUPREP_OK) luprep_free_csr_matrix(&A);
        return status;
    };
    luprep_error warm;
    ASSERT_EQ(pivot(&warm), LUPREP_OK) << warm.message;  // starts the pool's threads
    ASSERT_EQ(write(&warm), LUPREP_OK) << warm.message;
    {
        SCOPED_TRACE("luprep_pivot");
        names_of_failed_allocations(pivot, LUPREP_OK);
    }
    {
        SCOPED_TRACE("luprep_symmetric_pivot");
        names_of_failed_allocations(symmetric(&csr), LUPREP_OK);
    }
    {
        SCOPED_TRACE("luprep_symmetric_pivot, not symmetric");
        names_of_failed_allocations(symmetric(&bad), LUPREP_ERR_NOT_SYMMETRIC);
    }
    {
        SCOPED_TRACE("luprep_mm_read");
        names_of_failed_allocations(read, LUPREP_OK, false);
    }
    {
        SCOPED_TRACE("luprep_write_matrix_market");
        names_of_failed_allocations(write, LUPREP_OK, false);
    }
    std::remove(path.c_str());
}

}  // namespace
