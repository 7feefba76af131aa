// A program that supplies its own lu_malloc, as the solver does: it must link although the
// library ships a default, and init_b must take its buffer from the program's routine. Built
// against the static archive this checks that the default's object file stays out of the link;
// against the shared library, that the program's definition interposes on the library's.
#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include <luprep/arrayaid.h>
#include <luprep/malloc.h>

namespace {

size_t calls = 0;
size_t last_size = 0;
alignas(double) unsigned char pool[256];  // the program's "heap": one buffer, never released

}  // namespace

extern "C" void *lu_malloc(size_t size) {
    ++calls;
    last_size = size;
    return pool;
}

namespace {

TEST(ProgramLuMalloc, InitBTakesItsBufferFromTheProgram) {
    int64_t rows[] = {0, 2, 3};
    int64_t cols[] = {0, 1, 1};
    double values[] = {1.0, 2.0, 3.0};
    CSRMatrix A = {2, 2, 3, rows, cols, values};
    calls = 0;
    double *b = init_b(&A);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(last_size, 2 * sizeof(double));
    ASSERT_EQ(static_cast<void *>(b), static_cast<void *>(pool));
    EXPECT_EQ(b[0], 3.0);
    EXPECT_EQ(b[1], 3.0);
}

TEST(ProgramLuMalloc, NoRowsAsksForZeroBytesAndReturnsTheBuffer) {
    int64_t rows[] = {0};
    CSRMatrix A = {0, 0, 0, rows, nullptr, nullptr};
    calls = 0;
    double *b = init_b(&A);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(last_size, 0u);
    EXPECT_EQ(static_cast<void *>(b), static_cast<void *>(pool));
}

// A request the default would end the process for: the program's routine answers instead.
TEST(ProgramLuMalloc, LibraryDefaultIsNotLinkedIn) {
    EXPECT_EQ(lu_malloc(SIZE_MAX), static_cast<void *>(pool));
}

}  // namespace
