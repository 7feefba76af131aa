// The threads that parallel regions run on (internal): started once per process on demand and
// kept, waiting, between regions, because starting threads for every region costs more than
// many regions' work (on a virtual machine 14 new threads take 1-2 ms before the last one runs,
// where waking 14 waiting ones takes tens of microseconds).
//
// Fork: a child process has none of its parent's threads. Before a fork the threads of an idle
// pool are joined (the parent starts them again when it next needs them), so a child holds no
// trace of them. Whatever the parent was doing, the pool remembers the process that started it,
// and a child that asks for one gets a new pool of its own; the parent's pool is left untouched
// in the child (its locks may have been held, at the fork, by threads that do not exist there),
// so that nothing waits on them. At exit, and when a shared library holding the pool is unloaded,
// the pool's threads are stopped and joined.
//
// One region at a time runs on the pool; a region that finds it taken (a call on another thread,
// or a region started inside a region) is told so and starts threads of its own. The pool's
// threads are named "luprep worker" and block every signal, so that a signal sent to the process
// goes to one of the program's own threads.
#ifndef LUPREP_BASE_THREAD_POOL_H
#define LUPREP_BASE_THREAD_POOL_H

namespace luprep::detail {

using PoolShare = void (*)(void *context, int t);

// Runs share(context, t) for t = 1 .. threads-1 on the pool's threads, all at the same time, and
// share(context, 0) on the calling thread, and returns true once all have returned. Returns
// false, having run nothing, when the pool cannot take the region: another region holds it, or
// it could not start enough threads. share must not throw.
bool run_on_pool(int threads, PoolShare share, void *context);

}  // namespace luprep::detail

#endif  // LUPREP_BASE_THREAD_POOL_H
