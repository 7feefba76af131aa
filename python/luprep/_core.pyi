# The extension module under the luprep package (use the functions of luprep itself).
from typing import Any, Callable, Dict, Optional, Tuple

import numpy as np

STATUS: Dict[str, int]

def pivot_csr(indptr: np.ndarray, indices: np.ndarray, data: np.ndarray, n: int,
              num_threads: int, accept_empty_rows: bool,
              progress: Optional[Callable[[int, int, int, float], bool]]) -> Tuple[int, Any]: ...
def read_mm(path: str, num_threads: int,
            progress: Optional[Callable[[int, int, int, float], bool]]) -> Tuple[int, Any]: ...
def coo_to_csr(row: np.ndarray, col: np.ndarray, data: np.ndarray,
               n: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray, int]: ...
def status_string(code: int) -> str: ...
def library_version() -> str: ...
def symmetric_csr(indptr: np.ndarray, indices: np.ndarray, data: np.ndarray, n: int,
                  num_threads: int, accept_empty_rows: bool,
                  progress: Optional[Callable[[int, int, int, float], bool]]) -> Tuple[int, Any]: ...
def structure_csr(indptr: np.ndarray, indices: np.ndarray, data: np.ndarray, m: int, n: int,
                  ignore_zeros: bool, what: int, num_threads: int,
                  progress: Optional[Callable[[int, int, int, float], bool]]) -> Tuple[int, Any]: ...
def equilibrate_csr(indptr: np.ndarray, indices: np.ndarray, data: np.ndarray, m: int, n: int,
                    method: int, norm: int, symmetric: bool, start: int, power_of_two: bool,
                    measure: bool, max_steps: int, tol: float, num_threads: int,
                    progress: Optional[Callable[[int, int, int, float], bool]]
                    ) -> Tuple[int, Any]: ...
