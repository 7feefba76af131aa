// Fork-safe parallel regions (internal): a region runs on the process's pool of waiting threads
// (thread_pool.h), which a child process after fork() replaces with a pool of its own, or, when
// the pool is taken by another region, on threads it starts and joins itself. Either way the
// region returns only once every share has finished. A region still costs microseconds per
// thread, which is why the callers keep small inputs on one thread (RunControl::threads_for).
#ifndef LUPREP_BASE_PARALLEL_H
#define LUPREP_BASE_PARALLEL_H

#include <cstdint>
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

// The fallback of a region that the pool cannot take (another region holds it, or it could not
// start enough threads): share(t) for t = 1 .. threads-1 on threads started here, then
// lead(missed) on the calling thread, where missed(t) is true for t = 0 and for every share whose
// thread could not be started, which lead runs itself (so the region always completes); returns
// once the started threads are joined. share and lead must not throw.
template <typename Share, typename Lead>
void run_on_own_threads(int threads, Share &share, Lead &&lead) {
    std::vector<std::thread> started;
    try {
        started.resize((size_t)threads);
    } catch (const std::bad_alloc &) {
        lead([](int) { return true; });  // no thread at all: the caller runs every share
        return;
    }
    for (int t = 1; t < threads; ++t) {
        try {
            started[(size_t)t] = std::thread([&share, t] { share(t); });
        } catch (const std::system_error &) {
            // no thread for share t: missed(t)
        } catch (const std::bad_alloc &) {
            // the same
        }
    }
    lead([&started](int t) { return !started[(size_t)t].joinable(); });
    for (std::thread &thread : started) {
        if (thread.joinable()) thread.join();
    }
}

// Runs body(t) for t = 0 .. threads-1, on the pool when it is free, and returns when all have
// finished; t = 0 runs on the calling thread. Off the pool, a share whose thread cannot be
// started runs on the calling thread after share 0 (run_on_own_threads). body must not throw.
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
    run_on_own_threads(threads, body, [&](const auto &missed) {
        for (int t = 0; t < threads; ++t) {
            if (missed(t)) body(t);
        }
    });
}

}  // namespace luprep::detail

#endif  // LUPREP_BASE_PARALLEL_H
