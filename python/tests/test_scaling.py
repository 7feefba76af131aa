"""luprep.equilibrate and luprep.apply_scaling: the norms after convergence, the forms and their
options, rectangular and symmetric input, the not-converged warning, errors, threads."""

import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import luprep


def total_support(n, seed, symmetric=False):
    """A square matrix with a symmetric pattern and a full diagonal (total support), so that the
    1-norm equilibration converges; unsymmetric values unless asked."""
    rng = np.random.default_rng(seed)
    k = 2 * n
    B = sp.coo_array((np.ones(k), (rng.integers(0, n, k), rng.integers(0, n, k))), shape=(n, n))
    P = (B + B.T + sp.eye(n)).tocsr()
    P.data = rng.uniform(0.5, 2.0, P.nnz) * rng.choice([-1.0, 1.0], P.nnz)
    if symmetric:
        P = sp.triu(P) + sp.triu(P, 1).T
    return sp.csr_array(P)


def norms(B, one):
    A = abs(B)
    if one:
        return np.asarray(A.sum(axis=1)).ravel(), np.asarray(A.sum(axis=0)).ravel()
    return A.max(axis=1).toarray().ravel(), A.max(axis=0).toarray().ravel()


@pytest.mark.parametrize("norm", ["max", "one"])
@pytest.mark.parametrize("symmetric", [False, True])
def test_converged_norms_are_within_tol_of_one(norm, symmetric):
    A = total_support(2000, 3, symmetric)
    r = luprep.equilibrate(A, norm, tol=1e-10, iterations=3000, symmetric=symmetric)
    assert r.converged and r.deviation <= 1e-10
    R, C = norms(luprep.apply_scaling(A, r), norm == "one")
    assert abs(R - 1).max() <= 1e-10 + 1e-12 and abs(C - 1).max() <= 1e-10 + 1e-12
    if symmetric:
        assert np.array_equal(r.scale, r.row_scale) and np.array_equal(r.scale, r.col_scale)
        B = luprep.apply_symmetric(A, r)
        assert abs(abs(B) - abs(B).T).max() <= 1e-15
    else:
        assert r.scale is None and r.perm is None


def test_one_pass_and_powers_of_two():
    A = sp.csr_array(np.array([[4.0, 1.0], [2.0, 0.0]]))
    r = luprep.equilibrate(A, method="one_pass")
    assert r.row_scale.tolist() == [0.25, 0.5] and r.col_scale.tolist() == [1.0, 4.0]
    assert r.steps == 0 and r.converged and r.deviation <= 1e-15
    B = sp.random(300, 200, density=0.03, random_state=2, format="csr") * 1e5
    p = luprep.equilibrate(B, method="one_pass", power_of_two=True)
    for f in (p.row_scale, p.col_scale):
        assert (np.frexp(f)[0] == 0.5).all()
    S = luprep.apply_scaling(B, p)
    assert (np.frexp(S.data)[0] == np.frexp(B.tocsr().data)[0]).all()  # exact products
    assert abs(S).max() <= 1 and p.deviation < 0.5


def test_rectangular_input_and_empty_rows_and_columns():
    A = np.zeros((4, 6))
    A[0, 1], A[0, 3], A[2, 1], A[2, 5] = 3.0, -1.0, 0.5, 8.0
    for fmt in ("csr", "csc", "coo", "dense"):
        M = A if fmt == "dense" else sp.csr_array(A).asformat(fmt)
        r = luprep.equilibrate(M)
        assert r.row_scale.shape == (4,) and r.col_scale.shape == (6,)
        assert r.empty_rows == 2 and r.empty_cols == 3
        assert r.row_scale[1] == r.row_scale[3] == 1.0
        assert r.col_scale[0] == r.col_scale[2] == r.col_scale[4] == 1.0
        R, C = norms(luprep.apply_scaling(M, r), False)
        assert abs(R[[0, 2]] - 1).max() <= 1e-8 and abs(C[[1, 3, 5]] - 1).max() <= 1e-8


def test_not_converged_warns_and_still_returns_the_factors():
    A = np.array([[1.0, 1.0], [0.0, 1.0]])  # no total support: the 1-norm never gets there
    with pytest.warns(luprep.NotConvergedWarning, match="above the tolerance"):
        r = luprep.equilibrate(A, "one", iterations=50)
    assert not r.converged and r.steps == 50 and r.deviation > 1e-8
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert luprep.equilibrate(A, "max").converged


def test_start_from_the_matching_carries_it():
    A = total_support(500, 5)
    p = luprep.static_pivoting(A)
    r = luprep.equilibrate(A, "max", start="matching")
    assert r.steps == 0 and np.array_equal(r.perm, p.perm) and r.matched == 500
    assert np.array_equal(r.row_scale, p.row_scale)
    q = luprep.equilibrate(A, "one", start="matching", iterations=2000)
    B = luprep.apply_scaling(A, q)  # columns moved as luprep.apply moves them
    assert q.converged and abs(np.asarray(abs(B).sum(axis=1)).ravel() - 1).max() <= 1e-8


@pytest.mark.filterwarnings("ignore::luprep.NotConvergedWarning")
def test_threads_give_the_same_bits():
    A = total_support(30000, 9)
    one = luprep.equilibrate(A, "one", num_threads=1, iterations=20)
    for threads in (2, 7):
        many = luprep.equilibrate(A, "one", num_threads=threads, iterations=20)
        assert np.array_equal(one.row_scale, many.row_scale)
        assert np.array_equal(one.col_scale, many.col_scale)
        assert one.deviation == many.deviation


def test_results_are_frozen():
    r = luprep.equilibrate(np.eye(3))
    with pytest.raises(Exception):
        r.steps = 3


@pytest.mark.parametrize("kwargs, kind", [
    ({"norm": "two"}, ValueError),
    ({"method": "twice"}, ValueError),
    ({"start": "guess"}, ValueError),
    ({"tol": -1.0}, ValueError),
    ({"iterations": 0}, ValueError),
    ({"method": "one_pass", "norm": "one"}, ValueError),
    ({"power_of_two": True}, ValueError),
])
def test_bad_parameters(kwargs, kind):
    args = dict(kwargs)
    norm = args.pop("norm", "max")
    with pytest.raises(kind):
        luprep.equilibrate(np.eye(2), norm, **args)


def test_bad_matrices_raise_matrix_error_with_the_position():
    A = sp.csr_array(np.array([[1.0, 2.0], [0.0, 3.0]]))
    A.data[1] = np.nan
    with pytest.raises(luprep.MatrixError) as e:
        luprep.equilibrate(A)
    assert (e.value.row, e.value.col, e.value.position) == (0, 1, 1)
    with pytest.raises(luprep.MatrixError) as e:
        luprep.equilibrate(np.array([[1.0, 2.0], [3.0, 1.0]]), symmetric=True)
    assert (e.value.row, e.value.col, e.value.values) == (0, 1, (2.0, 3.0))
    with pytest.raises(luprep.MatrixError):
        luprep.equilibrate(np.ones((2, 3)), symmetric=True)
    with pytest.raises(TypeError):
        luprep.equilibrate([[1.0]])
