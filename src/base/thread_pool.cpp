// The process's pool of waiting threads (see thread_pool.h).
#include "base/thread_pool.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/platform.h"

namespace luprep::detail {
namespace {

constexpr char kThreadName[] = "luprep worker";  // at most 15 characters

// One pooled thread and what it waits on: a share of the next region, or the order to stop.
struct Worker {
    std::mutex lock;
    std::condition_variable wake;
    bool has_share = false;
    bool stop = false;
    std::thread thread;
};

// Every signal blocked on the calling thread for the lifetime of the object (threads started
// meanwhile inherit the mask).
class BlockedSignals {
   public:
    BlockedSignals() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    ~BlockedSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    BlockedSignals(const BlockedSignals &) = delete;
    BlockedSignals &operator=(const BlockedSignals &) = delete;

   private:
    sigset_t previous_;
};

class Pool {
   public:
    Pool(pid_t owner, Pool *previous) : owner_(owner), previous_(previous) {}
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    pid_t owner() const { return owner_; }
    Pool *previous() const { return previous_; }

    bool run(int threads, PoolShare share, void *context) {
        if (!region_.try_lock()) return false;
        const int helpers = threads - 1;
        if (stopped_ || !grow_to(helpers)) {
            region_.unlock();
            return false;
        }
        share_ = share;
        context_ = context;
        remaining_.store(helpers, std::memory_order_relaxed);
        for (int i = 0; i < helpers; ++i) {
            Worker &w = *workers_[(size_t)i];
            {
                std::lock_guard<std::mutex> hold(w.lock);
                w.has_share = true;
            }
            w.wake.notify_one();
        }
        share(context, 0);
        // The others usually finish about when this thread does: a short spin before sleeping.
        for (int spins = 0; spins < 4096; ++spins) {
            if (remaining_.load(std::memory_order_acquire) == 0) break;
            spin_pause();
        }
        if (remaining_.load(std::memory_order_acquire) != 0) {
            std::unique_lock<std::mutex> hold(done_lock_);
            done_.wait(hold, [&] { return remaining_.load(std::memory_order_acquire) == 0; });
        }
        region_.unlock();
        return true;
    }

    // Stops and joins every thread; with `for_good`, later regions are refused, else the next
    // region starts threads again. While a region runs (exit() or fork() called from a progress
    // callback, say, or from another thread) the threads are left as they are: waiting for that
    // region could wait for the caller itself.
    void retire(bool for_good) {
        std::unique_lock<std::mutex> hold(region_, std::try_to_lock);
        if (!hold.owns_lock()) return;
        stopped_ = stopped_ || for_good;
        for (const std::unique_ptr<Worker> &w : workers_) {
            {
                std::lock_guard<std::mutex> hold_worker(w->lock);
                w->stop = true;
            }
            w->wake.notify_one();
            w->thread.join();
        }
        workers_.clear();
    }

   private:
    // At least `helpers` threads, started now where missing (under region_). They start with
    // every signal blocked, so that a signal sent to the process goes to one of its own threads
    // (a pooled thread lives on between calls, where the program does not expect one).
    bool grow_to(int helpers) {
        if ((int)workers_.size() >= helpers) return true;
        const BlockedSignals blocked;
        try {
            // Room first: once a thread runs, its worker must find a place without a throw.
            workers_.reserve((size_t)helpers);
            while ((int)workers_.size() < helpers) {
                auto w = std::make_unique<Worker>();
                const int t = (int)workers_.size() + 1;
                w->thread = std::thread(&Pool::work, this, w.get(), t);
                workers_.push_back(std::move(w));
            }
        } catch (const std::system_error &) {
            return false;
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    void work(Worker *w, int t) {
        name_this_thread(kThreadName);
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(w->lock);
                w->wake.wait(hold, [&] { return w->has_share || w->stop; });
                if (w->stop) return;
                w->has_share = false;
            }
            share_(context_, t);
            if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> hold(done_lock_);
                done_.notify_one();
            }
        }
    }

    const pid_t owner_;
    Pool *const previous_;  // the pool of the parent process, in a child (never touched)
    std::mutex region_;     // held by the region that runs; only ever tried by a caller
    bool stopped_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;  // worker i runs share i + 1
    // The region that runs (written before its shares are handed out, under the workers' locks).
    PoolShare share_ = nullptr;
    void *context_ = nullptr;
    std::atomic<int> remaining_{0};  // shares still running on the workers
    std::mutex done_lock_;
    std::condition_variable done_;
};

// The pool of this process; pools of parent processes stay reachable through previous().
std::atomic<Pool *> the_pool{nullptr};

// Before a fork the threads of an idle pool are joined: the child then holds no trace of threads
// it does not have (their stacks and state would count as lost memory there), and the parent
// starts them again at its next region.
void before_fork() {
    Pool *pool = the_pool.load(std::memory_order_acquire);
    if (pool != nullptr && pool->owner() == getpid()) pool->retire(false);
}

Pool *pool_of_this_process() {
    static std::atomic<bool> fork_handler{false};
    if (!fork_handler.exchange(true, std::memory_order_acq_rel)) {
        pthread_atfork(&before_fork, nullptr, nullptr);  // (on failure the child checks the pid)
    }
    const pid_t self = getpid();
    Pool *seen = the_pool.load(std::memory_order_acquire);
    while (seen == nullptr || seen->owner() != self) {
        Pool *fresh = new (std::nothrow) Pool(self, seen);
        if (fresh == nullptr) return nullptr;
        if (the_pool.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) return fresh;
        delete fresh;  // another thread of this process made one first: `seen` is now it
    }
    return seen;
}

// At exit (or when the library is unloaded) the threads stop; in a child of the process that
// started them there are none to stop.
struct StopAtExit {
    ~StopAtExit() {
        Pool *pool = the_pool.load(std::memory_order_acquire);
        if (pool != nullptr && pool->owner() == getpid()) pool->retire(true);
    }
} stop_at_exit;

}  // namespace

bool run_on_pool(int threads, PoolShare share, void *context) {
    if (threads <= 1) {
        share(context, 0);
        return true;
    }
    Pool *pool = pool_of_this_process();
    return pool != nullptr && pool->run(threads, share, context);
}

}  // namespace luprep::detail
