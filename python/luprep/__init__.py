"""luprep: static pivoting (a maximum-product matching with row and column scaling) for sparse
LU, the scalings and equilibrations beside it, the structure of a sparse matrix (maximum
matching, structural rank, block triangular form), and a fast exact Matrix Market reader, for
NumPy and SciPy.

>>> import scipy.sparse as sp, luprep
>>> A = sp.random(500, 500, density=0.01, format="csr", random_state=0) + sp.eye(500)
>>> r = luprep.static_pivoting(A)             # perm, iperm, row_scale, col_scale, ...
>>> B = luprep.apply(A, r)                    # R P A C: matched entries on the diagonal
>>> bool(abs(abs(B.diagonal()) - 1).max() < 1e-12 and abs(B).max() < 1 + 1e-12)
True
"""

from ._core import library_version as _library_version
from ._errors import Cancelled, MatrixError, MatrixMarketError
from ._pivoting import PivotingResult, PivotingStats, apply, static_pivoting
from ._progress import Progress
from ._reader import MatrixMarketInfo, read_matrix_market
from ._structure import BlockTriangular, block_triangular, maximum_matching, structural_rank
from ._scaling import EquilibrationResult, NotConvergedWarning, apply_scaling, equilibrate
from ._symmetric import SymmetricResult, apply_symmetric, symmetric_pivoting

__version__ = _library_version()

__all__ = [
    "static_pivoting", "apply", "symmetric_pivoting", "apply_symmetric", "read_matrix_market",
    "maximum_matching", "structural_rank", "block_triangular", "BlockTriangular",
    "equilibrate", "apply_scaling",
    "PivotingResult", "PivotingStats", "SymmetricResult", "MatrixMarketInfo", "Progress",
    "EquilibrationResult", "NotConvergedWarning",
    "MatrixError", "MatrixMarketError", "Cancelled",
]

for _cls in (Cancelled, MatrixError, MatrixMarketError, PivotingResult, PivotingStats,
             SymmetricResult, MatrixMarketInfo, Progress, BlockTriangular, EquilibrationResult,
             NotConvergedWarning):
    _cls.__module__ = __name__  # shown as luprep.MatrixError, not luprep._errors.MatrixError
del _cls
