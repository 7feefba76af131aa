/* scanmark: times 100,000,000 find-first-set operations on 64-bit values, once with the compiler's
 * built-in and once with the C library's ffsll, and prints one line per form:
 *     "%-12s: %10.3f ms, checksum=%d\n"  (label, elapsed milliseconds, accumulated sum)
 * ffs(i) is the 1-based position of the lowest set bit of i, 0 for i = 0. Both sums equal
 * sum_{i=0}^{N-1} ffs(i) = sum_{k>=0} floor((N-1) / 2^k) = 199999979 for N = 10^8.
 * No arguments, no input; exit status 0, or 1 when the work buffer cannot be allocated. */
#define _DEFAULT_SOURCE /* ffsll in <strings.h>, clock_gettime in <time.h> */

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <time.h>

#define OPERATION_COUNT 100000000LL /* operands 0 .. OPERATION_COUNT-1, in increasing order */
#define BUFFER_WORDS 1024           /* 64-bit words of the work buffer (8192 bytes) */
#define POWER_STRIDE 16             /* every POWER_STRIDE-th buffer word is a single bit */
#define NS_PER_SECOND 1000000000ULL
#define NS_PER_MS 1e6

/* The work buffer's address is stored here once it is filled. Because the store is volatile the
 * buffer escapes: the compiler cannot drop its allocation, its failure check or its filling.
 * Nothing reads the buffer, least of all the timed loops. */
static uint64_t *volatile work_buffer_sink;

/* Monotonic clock as one count: seconds * 10^9 + nanoseconds. The result is not checked: with
 * CLOCK_MONOTONIC, which Linux always provides, clock_gettime cannot fail. */
static uint64_t monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * NS_PER_SECOND + (uint64_t)now.tv_nsec;
}

/* Prints one result line; [t0, t1] is the timed interval in nanoseconds. */
static void print_timing(const char *label, uint64_t t0, uint64_t t1, int32_t checksum) {
    printf("%-12s: %10.3f ms, checksum=%d\n", label, (double)(t1 - t0) / NS_PER_MS, (int)checksum);
}

int main(void) {
    /* ---- work buffer: set up before the timings, read by neither ---- */
    uint64_t *buffer = malloc(BUFFER_WORDS * sizeof *buffer);
    if (buffer == NULL) {
        perror("malloc");
        return 1;
    }
    for (int w = 0; w < BUFFER_WORDS; ++w) {
        uint64_t high = (uint64_t)rand(); /* the two calls in this order: high half first */
        uint64_t low = (uint64_t)rand();
        buffer[w] = (high << 32) ^ low;
    }
    for (int w = 0; w < BUFFER_WORDS; w += POWER_STRIDE) buffer[w] = 1ULL << (rand() % 64);
    work_buffer_sink = buffer;

    /* ---- timings: per operand one find-first-set and one load-add-store of a volatile sum;
     * the clock is read outside the loops and printing follows the second reading ---- */
    uint64_t t0 = monotonic_ns();
    volatile int32_t builtin_sum = 0;
    for (long long i = 0; i < OPERATION_COUNT; ++i) builtin_sum += __builtin_ffsll(i);
    uint64_t t1 = monotonic_ns();
    print_timing("__builtin_ffsll", t0, t1, builtin_sum);

    t0 = monotonic_ns();
    volatile int32_t library_sum = 0;
    for (long long i = 0; i < OPERATION_COUNT; ++i) library_sum += ffsll(i);
    t1 = monotonic_ns();
    print_timing("       ffsll", t0, t1, library_sum);

    free(buffer);
    return 0;
}
