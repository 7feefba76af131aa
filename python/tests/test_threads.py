"""The GIL is released while the library computes; calls from several threads are independent;
progress callbacks, cancellation and Ctrl-C stop a long call.

A structurally singular random matrix with 10^5 rows makes a long call (seconds: each failed
augmenting-path search explores most of the graph); every test here stops it early."""

import _thread
import os
import subprocess
import sys
import textwrap
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
import scipy.sparse as sp

import luprep
from conftest import assert_same_result, random_csr

GIVE_UP_MS = 10_000  # a callback stops a call that has not seen what it waits for by then


@pytest.fixture(scope="module")
def long_call():
    n, k = 100_000, 5
    rng = np.random.default_rng(1)
    row = np.repeat(np.arange(n), k)
    A = sp.csr_array((10.0 ** rng.uniform(-8, 8, n * k), (row, rng.integers(0, n, n * k))),
                     shape=(n, n))
    A.indptr, A.indices = A.indptr.astype(np.int64), A.indices.astype(np.int64)
    return A


@pytest.fixture
def no_forced_switches():
    # The interpreter then hands the GIL to another thread only when its holder releases it:
    # a thread can run during a call only if the call released the GIL.
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(old)


def test_static_pivoting_releases_the_gil(long_call, no_forced_switches):
    go, ran = threading.Event(), []
    other = threading.Thread(target=lambda: (go.wait(), ran.append(1)))
    other.start()
    go.set()  # `other` wakes up, but needs the GIL to record that it ran
    seen = []

    def progress(p):  # runs on this thread with the GIL held, every ~100 ms
        seen.append(bool(ran))
        return bool(ran) or p.elapsed_ms > GIVE_UP_MS

    with pytest.raises(luprep.Cancelled):
        luprep.static_pivoting(long_call, progress=progress)
    other.join()
    assert seen[-1], "no other thread ran during the call: the GIL was held"


def test_read_matrix_market_releases_the_gil(tmp_path):
    # The reader blocks in open() on a named pipe until a writer comes: the writing thread
    # can run only if the read released the GIL (else the child hangs and is stopped).
    if not hasattr(os, "mkfifo"):
        pytest.skip("needs named pipes")
    fifo = tmp_path / "pipe.mtx"
    os.mkfifo(fifo)
    code = textwrap.dedent("""
        import sys, threading, luprep
        sys.setswitchinterval(1000.0)
        path = sys.argv[1]
        def write():
            with open(path, "w") as f:
                f.write("%%MatrixMarket matrix coordinate real general\\n2 2 2\\n1 2 3.5\\n2 1 -1\\n")
        threading.Thread(target=write).start()
        A = luprep.read_matrix_market(path)
        print(A.nnz, A.indices.tolist())
    """)
    child = subprocess.run([sys.executable, "-c", code, str(fifo)], capture_output=True,
                           text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["2", "[1,", "0]"]


def test_threads_pivoting_different_matrices_get_the_sequential_results():
    matrices = [random_csr(300, 6, seed=s, decades=12) for s in range(8)]
    sequential = [luprep.static_pivoting(A) for A in matrices]
    with ThreadPoolExecutor(4) as pool:
        concurrent = list(pool.map(luprep.static_pivoting, matrices))
    for r, ref in zip(concurrent, sequential):
        assert_same_result(r, ref)


def test_a_progress_callback_sees_the_phases_and_cancels(long_call):
    reports = []

    def progress(p):
        reports.append(p)
        return len(reports) == 3

    with pytest.raises(luprep.Cancelled, match="cancelled"):
        luprep.static_pivoting(long_call, progress=progress)
    assert len(reports) == 3
    assert all(isinstance(p, luprep.Progress) for p in reports)
    order = ["cost_transform", "initial_matching", "augmenting_paths", "final"]
    phases = [order.index(p.phase) for p in reports]  # known names, never going back
    assert phases == sorted(phases) and reports[-1].total > 0
    assert reports[0].elapsed_ms < reports[1].elapsed_ms < reports[2].elapsed_ms


def test_an_exception_in_the_callback_stops_the_call_and_propagates(long_call):
    def progress(p):
        raise LookupError("from the callback")

    with pytest.raises(LookupError, match="from the callback"):
        luprep.static_pivoting(long_call, progress=progress)


def test_ctrl_c_stops_a_call_with_keyboard_interrupt(long_call):
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    timer = threading.Timer(0.05, _thread.interrupt_main)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            luprep.static_pivoting(long_call, progress=lambda p: p.elapsed_ms > GIVE_UP_MS)
    finally:
        timer.cancel()


def _pivot_in_child(A):
    r = luprep.static_pivoting(A, num_threads=4)
    return {name: getattr(r, name) for name in ("perm", "iperm", "row_scale", "col_scale")}


def test_forked_children_make_threaded_calls():
    # The parent's threaded call leaves its pool of waiting threads behind; children forked by
    # multiprocessing have none of those threads and start their own.
    import multiprocessing

    A = random_csr(20_000, 6, seed=4, decades=12)
    parent = luprep.static_pivoting(A, num_threads=4)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        for child in pool.map(_pivot_in_child, [A, A, A]):
            assert_same_result(child, parent)


@pytest.mark.parametrize("call", ["static_pivoting", "symmetric_pivoting", "read_matrix_market"])
@pytest.mark.parametrize("num_threads, error", [(-1, ValueError), (4097, ValueError),
                                                (2**31, ValueError), (10**30, ValueError),
                                                (2.0, TypeError), ("4", TypeError),
                                                (True, TypeError)],
                         ids=["-1", "4097", "2**31", "10**30", "float", "str", "bool"])
def test_thread_counts_out_of_range_are_refused(call, num_threads, error, tmp_path):
    A = sp.csr_array(np.array([[2.0, 1.0], [1.0, 3.0]]))
    path = tmp_path / "a.mtx"
    path.write_text("%%MatrixMarket matrix coordinate real general\n1 1 1\n1 1 2\n")
    target = str(path) if call == "read_matrix_market" else A
    with pytest.raises(error, match="num_threads"):
        getattr(luprep, call)(target, num_threads=num_threads)


@pytest.mark.parametrize("num_threads", [0, 1, np.int64(3), 4096])
def test_thread_counts_in_range_give_the_same_result(num_threads):
    A = random_csr(2_000, 6, seed=5, decades=8)
    assert_same_result(luprep.static_pivoting(A, num_threads=num_threads),
                       luprep.static_pivoting(A, num_threads=1))
