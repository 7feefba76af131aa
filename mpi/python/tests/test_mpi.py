"""luprep.mpi on every process of MPI.COMM_WORLD (run by mpiexec on 1 to 4 processes): the
distributed calls against the single-process ones, bit for bit, and the same exception on every
process."""

import os

import numpy as np
import pytest
import scipy.sparse as sp
from mpi4py import MPI

import luprep
import luprep.mpi

comm = MPI.COMM_WORLD
rank, size = comm.Get_rank(), comm.Get_size()
EXAMPLE = os.path.join(os.environ.get("LUPREP_EXAMPLES", "examples"), "kkt8.mtx")


def matrix(n, seed):
    """The same random matrix on every process, diagonal included (any order of entries)."""
    rng = np.random.default_rng(seed)
    A = sp.random(n, n, density=min(1.0, 4.0 / n), format="coo", random_state=rng)
    A = (A + sp.eye(n) * 0.5).tocsr()
    A.data *= np.where(rng.random(A.nnz) < 0.5, -1.0, 1.0) * np.exp(rng.normal(0, 8, A.nnz))
    return sp.csr_array(A)


def cut(n, kind):
    """(first_row, rows) of this process: the even cut, or uneven with empty blocks."""
    if kind == "even":
        return luprep.mpi.even_cut(n, comm)
    weights = [(r * 7 + 3) % 5 for r in range(size)]  # zeros give empty blocks
    if sum(weights) == 0:
        weights[-1] = 1
    bounds = np.concatenate([[0], np.cumsum(weights)]) * n // sum(weights)
    return int(bounds[rank]), int(bounds[rank + 1] - bounds[rank])


@pytest.mark.parametrize("kind", ["even", "uneven"])
@pytest.mark.parametrize("whole", [False, True])
@pytest.mark.parametrize("n", [1, 57, 2000])
def test_pivoting_is_the_single_process_result(n, whole, kind):
    A = matrix(n, 29 + n)
    ref = luprep.static_pivoting(A)
    first, rows = cut(n, kind)
    r = luprep.mpi.static_pivoting(comm, A[first:first + rows], first, whole=whole,
                                   root=size - 1)
    lo, hi = (0, n) if whole else (first, first + rows)
    assert r.first == lo and r.matched == ref.matched
    for got, want in [(r.perm, ref.perm), (r.iperm, ref.iperm), (r.row_scale, ref.row_scale),
                      (r.col_scale, ref.col_scale)]:
        assert got.tobytes() == want[lo:hi].tobytes()


@pytest.mark.parametrize("norm", ["max", "one"])
def test_equilibration_is_the_single_process_result(norm):
    import warnings
    A = matrix(9000, 3)  # chunks of 4096 rows cut by the blocks
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", luprep.NotConvergedWarning)
        ref = luprep.equilibrate(A, norm, iterations=15)
        first, rows = cut(9000, "uneven")
        r = luprep.mpi.equilibrate(comm, A[first:first + rows], first, norm, iterations=15)
    assert r.first == first and r.steps == ref.steps and r.converged == ref.converged
    assert r.row_scale.tobytes() == ref.row_scale[first:first + rows].tobytes()
    assert r.col_scale.tobytes() == ref.col_scale[first:first + rows].tobytes()
    assert np.float64(r.deviation).tobytes() == np.float64(ref.deviation).tobytes()


def test_example_file_read_and_pivoted():
    ref, ref_info = luprep.read_matrix_market(EXAMPLE, info=True)
    block, info = luprep.mpi.read_matrix_market(comm, EXAMPLE, info=True)
    first, rows = block.first_row, block.A.shape[0]
    want = ref[first:first + rows]
    assert block.n == ref.shape[0] and block.A.shape == (rows, block.n)
    assert block.A.indptr.tobytes() == (want.indptr - want.indptr[0]).astype(np.int64).tobytes()
    assert block.A.indices.tobytes() == want.indices.astype(np.int64).tobytes()
    assert block.A.data.tobytes() == want.data.tobytes()
    assert info == ref_info
    r = luprep.mpi.static_pivoting(comm, block.A, block.first_row, whole=True)
    assert r.perm.tobytes() == luprep.static_pivoting(ref).perm.tobytes()


def test_bad_entry_on_one_process_raises_everywhere():
    A = matrix(300, 5).tolil()
    A[299, :] = 0  # the last row, on the last process
    A[299, 3] = 0.0
    A = sp.csr_array(A.tocsr())
    A.data[A.indptr[299]:A.indptr[300]] = 0.0
    first, rows = luprep.mpi.even_cut(300, comm)
    with pytest.raises(luprep.MatrixError) as got:
        luprep.mpi.static_pivoting(comm, A[first:first + rows], first)
    with pytest.raises(luprep.MatrixError) as want:
        luprep.static_pivoting(A, accept_empty_rows=False)
    assert got.value.message == want.value.message and got.value.row == 299
    messages = comm.allgather(got.value.message)
    assert len(set(messages)) == 1


def test_blocks_that_do_not_tile():
    A = matrix(40, 1)
    first, rows = luprep.mpi.even_cut(40, comm)
    if rank == size - 1:
        rows -= 1  # the last row is held by nobody
    with pytest.raises(luprep.MatrixError) as got:
        luprep.mpi.static_pivoting(comm, A[first:first + rows], first)
    assert got.value.status == luprep._core.STATUS["ERR_ROW_BLOCKS"]
    assert len(set(comm.allgather(str(got.value)))) == 1


def test_reader_error_has_the_line_on_every_process(tmp_path_factory):
    path = None
    if rank == 0:
        path = str(tmp_path_factory.mktemp("mpi") / "bad.mtx")
        with open(path, "w") as f:
            f.write("%%MatrixMarket matrix coordinate real general\n4 4 4\n1 1 1\n2 2 2\n")
            f.write("3 3 x\n4 4 4\n")
    path = comm.bcast(path)
    with pytest.raises(luprep.MatrixMarketError) as got:
        luprep.mpi.read_matrix_market(comm, path)
    assert got.value.line == 5
    assert len(set(comm.allgather(str(got.value)))) == 1


def test_not_a_communicator():
    with pytest.raises(TypeError):
        luprep.mpi.static_pivoting(object(), sp.csr_array((0, 3)), 0)
