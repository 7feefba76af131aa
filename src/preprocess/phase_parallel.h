// How the phases of static pivoting split their order-independent loops over threads
// (internal). Every split is a fixed function of the input and the thread count, and every
// result is combined so that it does not depend on which thread finished first: the outputs are
// the same bits for one thread and for many.
#ifndef LUPREP_PREPROCESS_PHASE_PARALLEL_H
#define LUPREP_PREPROCESS_PHASE_PARALLEL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

#include "base/parallel.h"

namespace luprep::detail {

// Threads the initial matching's regions (run_steps) take at most.
constexpr int kMaxStepThreads = 256;

// body(begin, end, t) for the t-th of `threads` nearly equal parts of [0, count). One thread
// takes the whole range directly: no region and no division for the bounds of its part.
template <typename Body>
void for_parts(int threads, int64_t count, Body &&body) {
    if (threads <= 1) {
        body(int64_t{0}, count, 0);
        return;
    }
    run_parallel(threads, [&](int t) {
        body(part_begin(count, threads, t), part_begin(count, threads, t + 1), t);
    });
}

// First row of part k when the rows 0 .. n-1 are cut into `parts` ranges holding nearly equal
// numbers of entries (Ap increases, so the cut is a binary search; rows longer than a part's
// share make some parts empty).
inline int64_t row_part_begin(const int64_t *Ap, int64_t n, int parts, int k) {
    if (k <= 0) return 0;
    if (k >= parts) return n;
    const int64_t target = Ap[0] + part_begin(Ap[n] - Ap[0], parts, k);
    return std::lower_bound(Ap, Ap + n, target) - Ap;
}

// body(row_begin, row_end, t) over parts of the rows balanced by entries.
template <typename Body>
void for_row_parts(int threads, const int64_t *Ap, int64_t n, Body &&body) {
    run_parallel(threads, [&](int t) {
        body(row_part_begin(Ap, n, threads, t), row_part_begin(Ap, n, threads, t + 1), t);
    });
}

// body(row_begin, row_end, t) over `chunks` ranges of rows balanced by entries, handed out in
// increasing order to whichever of `threads` threads asks next, so that a thread that starts
// late takes fewer (starting one can take a good part of a small loop's time). Each thread sees
// its ranges in increasing order; it stops asking once body returns false. One thread takes all
// rows as one range.
template <typename Body>
void for_row_chunks(int threads, int chunks, const int64_t *Ap, int64_t n, Body &&body) {
    if (threads <= 1) {
        body(int64_t{0}, n, 0);
        return;
    }
    int next = 0;
    run_parallel(threads, [&](int t) {
        for (;;) {
            const int k = __atomic_fetch_add(&next, 1, __ATOMIC_RELAXED);
            if (k >= chunks) return;
            if (!body(row_part_begin(Ap, n, chunks, k), row_part_begin(Ap, n, chunks, k + 1), t))
                return;
        }
    });
}

// Threads that wait for each other between the steps of one region (see run_steps). A thread
// arriving early spins, then yields its processor: the steps are short, and a region's threads
// do not outnumber the processors.
class StepBarrier {
   public:
    explicit StepBarrier(int threads) : expected_(threads) {}
    // One thread fewer takes part; only before the first wait can complete.
    void leave() { __atomic_sub_fetch(&expected_, 1, __ATOMIC_RELAXED); }
    void wait() {
        const unsigned generation = __atomic_load_n(&generation_, __ATOMIC_ACQUIRE);
        if (__atomic_add_fetch(&arrived_, 1, __ATOMIC_ACQ_REL) ==
            __atomic_load_n(&expected_, __ATOMIC_RELAXED)) {
            __atomic_store_n(&arrived_, 0, __ATOMIC_RELAXED);
            __atomic_store_n(&generation_, generation + 1, __ATOMIC_RELEASE);
            return;
        }
        for (int spins = 0; __atomic_load_n(&generation_, __ATOMIC_ACQUIRE) == generation;
             ++spins) {
            if (spins >= 1024) std::this_thread::yield();
        }
    }

   private:
    int expected_;
    int arrived_ = 0;
    unsigned generation_ = 0;
};

// body(k, t) for the steps k = 0 .. steps-1, each for t = 0 .. threads-1, in one region: every
// share of step k finishes before any share of step k + 1 starts, without a region for each
// step (which on some machines costs more than a short step). On the pool every share has a
// thread; off it (run_on_own_threads), a share whose thread could not be started runs on the
// calling thread, step by step with the caller's own. body must not throw.
template <typename Body>
void run_steps(int threads, int steps, Body &&body) {
    if (threads <= 1) {
        for (int k = 0; k < steps; ++k) body(k, 0);
        return;
    }
    StepBarrier barrier(threads);
    auto share = [&](int t) {
        for (int k = 0; k < steps; ++k) {
            body(k, t);
            barrier.wait();
        }
    };
    if (run_on_pool(threads, &run_body<decltype(share)>, &share)) return;
    // Off the pool the calling thread runs, step by step, its own share and those that got no
    // thread. Those leave the barrier before the calling thread first waits, and no wait of
    // step 0 can complete before that one arrives.
    run_on_own_threads(threads, share, [&](const auto &missed) {
        for (int t = 1; t < threads; ++t) {
            if (missed(t)) barrier.leave();
        }
        for (int k = 0; k < steps; ++k) {
            for (int t = 0; t < threads; ++t) {
                if (missed(t)) body(k, t);
            }
            barrier.wait();
        }
    });
}

// Fills a[0 .. count-1] with `value`, each thread its own part (which is also where each page of
// a new array is first touched).
template <typename T>
void parallel_fill(int threads, T *a, int64_t count, T value) {
    for_parts(threads, count,
              [&](int64_t begin, int64_t end, int) { std::fill(a + begin, a + end, value); });
}

// Lowers *p to v when v < *p (as doubles), atomically; equal values leave *p as it is.
inline void atomic_lower(double *p, double v) {
    uint64_t seen = __atomic_load_n(reinterpret_cast<uint64_t *>(p), __ATOMIC_RELAXED);
    for (;;) {
        double current;
        std::memcpy(&current, &seen, sizeof current);
        if (!(v < current)) return;
        uint64_t wanted;
        std::memcpy(&wanted, &v, sizeof wanted);
        if (__atomic_compare_exchange_n(reinterpret_cast<uint64_t *>(p), &seen, wanted, true,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            return;
        }
    }
}

// Raises *p to v when v > *p, atomically.
inline void atomic_raise(uint64_t *p, uint64_t v) {
    uint64_t seen = __atomic_load_n(p, __ATOMIC_RELAXED);
    while (v > seen) {
        if (__atomic_compare_exchange_n(p, &seen, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            return;
        }
    }
}

// Lowers *p to v when *p < 0 (none yet) or v < *p, atomically.
inline void atomic_lower_index(int64_t *p, int64_t v) {
    int64_t seen = __atomic_load_n(p, __ATOMIC_RELAXED);
    while (seen < 0 || v < seen) {
        if (__atomic_compare_exchange_n(p, &seen, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            return;
        }
    }
}

inline double load_relaxed(const double *p) {
    const uint64_t bits = __atomic_load_n(reinterpret_cast<const uint64_t *>(p), __ATOMIC_RELAXED);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline void store_relaxed(double *p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    __atomic_store_n(reinterpret_cast<uint64_t *>(p), bits, __ATOMIC_RELAXED);
}

}  // namespace luprep::detail

#endif  // LUPREP_PREPROCESS_PHASE_PARALLEL_H
