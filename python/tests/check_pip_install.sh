#!/bin/sh
# The documented install from a fresh copy of the sources: `pip install --no-build-isolation .`
# into a new venv that sees the system's packages, then the installed package is imported and
# used from outside the source tree.
#   check_pip_install.sh SOURCE_DIR SCRATCH_DIR PYTHON
set -eu
source_dir=$1
scratch=$2
python=$3

rm -rf "$scratch"
mkdir -p "$scratch/clone"
# The files a clone has (tracked, plus new files not ignored): no build folders, no caches.
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && xargs -0 cp --parents -t "$scratch/clone")

"$python" -m venv --system-site-packages "$scratch/venv"
(cd "$scratch/clone" && "$scratch/venv/bin/python" -m pip install --no-build-isolation \
    --no-index --quiet .)

cd "$scratch"
"$scratch/venv/bin/python" - <<'PY'
import os, sys
import numpy as np, scipy.sparse as sp
import luprep
here = os.path.realpath(sys.prefix)
assert os.path.realpath(luprep.__file__).startswith(here), luprep.__file__
A = sp.csr_array(np.array([[1.0, 4.0], [2.0, 0.5]]))
r = luprep.static_pivoting(A)
assert r.perm.tolist() == [1, 0] and not r.structurally_singular
# The package's metadata and the library it wraps carry the one version.
from importlib.metadata import version
assert version("luprep") == luprep.__version__, (version("luprep"), luprep.__version__)
print("installed", luprep.__version__, "at", os.path.dirname(luprep.__file__))
PY
