// Fork-safe parallel regions (internal): a region runs on the process's pool of waiting threads
// (thread_pool.h), which a child process after fork() replaces with a pool of its own, or, when
// the pool is taken by another region, on threads it starts and joins itself. Either way the
// region returns only once every share has finished. A region still costs microseconds per
// thread, which is why the callers keep small inputs on one thread (RunControl::threads_for).
#ifndef LUPREP_BASE_PARALLEL_H
#define LUPREP_BASE_PARALLEL_H

#include <cstdint>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/thread_pool.h"

namespace luprep::detail {

// First index of part k when [0, count) is cut into `parts` contiguous ranges of nearly equal
// length (part k is [part_begin(count, parts, k), part_begin(count, parts, k + 1))).
inline int64_t part_begin(int64_t count, int parts, int k) {
    // count * k fits 63 bits when count does 32 (k <= parts < 2^31): no 128-bit division
    if ((uint64_t)count <= UINT32_MAX) return count * k / parts;
    __extension__ typedef __int128 Wide;  // count * k needs up to 95 bits
    return (int64_t)((Wide)count * k / parts);
}

// Runs share(context, t) of a region as body(t) (see run_on_pool).
template <typename Body>
void run_body(void *context, int t) {
    (*static_cast<Body *>(context))(t);
}

// Runs body(t) for t = 0 .. threads-1, on the pool when it is free, and returns when all have
// finished; t = 0 runs on the calling thread. Off the pool, when a thread cannot be started, its
// share runs on the calling thread after the others were started, so the region always
// completes. body must not throw.
template <typename Body>
void run_parallel(int threads, Body &&body) {
    if (threads <= 1) {
        body(0);
        return;
    }
    using Share = std::remove_reference_t<Body>;
    if (run_on_pool(threads, &run_body<Share>,
                    const_cast<void *>(static_cast<const void *>(&body)))) {
        return;
    }
    std::vector<std::thread> pool;
    std::vector<int> not_started;
    try {
        pool.reserve((size_t)threads - 1);
        not_started.reserve((size_t)threads - 1);
    } catch (...) {
        for (int t = 0; t < threads; ++t) body(t);
        return;
    }
    for (int t = 1; t < threads; ++t) {
        try {
            pool.emplace_back([&body, t] { body(t); });
        } catch (const std::system_error &) {
            not_started.push_back(t);  // reserved above: push_back of an int cannot throw here
        } catch (const std::bad_alloc &) {  // the thread's state could not be allocated
            not_started.push_back(t);
        }
    }
    body(0);
    for (int t : not_started) body(t);
    for (std::thread &thread : pool) thread.join();
}

}  // namespace luprep::detail

#endif  // LUPREP_BASE_PARALLEL_H
