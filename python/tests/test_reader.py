"""luprep.read_matrix_market: the library's reader, its storage order and its errors."""

import gzip
import os

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp

import luprep
from conftest import bits

BANNER = "%%MatrixMarket matrix coordinate {field} {symmetry}\n"


def write(path, entries, n, field="real", symmetry="general", comments=("% made by a test",)):
    lines = [BANNER.format(field=field, symmetry=symmetry)]
    lines += [c + "\n" for c in comments]
    lines.append("%d %d %d\n" % (n, n, len(entries)))
    lines += [" ".join(str(x) for x in e) + "\n" for e in entries]
    text = "".join(lines)
    if str(path).endswith(".gz"):
        with gzip.open(path, "wt") as f:
            f.write(text)
    else:
        path.write_text(text)
    return path


def expected_csr(entries, n, mirror=None):
    """CSR arrays in the reader's order: each row in file order, a mirrored entry placed when
    its original is read (mirror(v) gives its value), a repeated coordinate summed into its
    first occurrence."""
    rows = [dict() for _ in range(n)]  # dicts keep insertion order: the first occurrence
    for i, j, v in entries:
        placed = [(i - 1, j - 1, v)]
        if mirror is not None and i != j:
            placed.append((j - 1, i - 1, mirror(v)))
        for r, c, x in placed:
            rows[r][c] = rows[r].get(c, 0.0) + x
    indptr = np.cumsum([0] + [len(r) for r in rows])
    indices = np.array([c for r in rows for c in r], dtype=np.int64)
    data = np.array([x for r in rows for x in r.values()], dtype=np.float64)
    return indptr, indices, data


def assert_arrays(A, indptr, indices, data):
    assert isinstance(A, sp.csr_array)
    assert A.indptr.dtype == A.indices.dtype == np.int64 and A.data.dtype == np.float64
    np.testing.assert_array_equal(A.indptr, indptr)
    np.testing.assert_array_equal(A.indices, indices)
    np.testing.assert_array_equal(bits(A.data), bits(data))


def random_entries(n, count, seed):
    """Distinct coordinates in a random order (rows interleaved, columns unsorted) with values
    written in their shortest exact form (repr)."""
    rng = np.random.default_rng(seed)
    flat = rng.choice(n * n, count, replace=False)
    values = rng.standard_normal(count) * 10.0 ** rng.integers(-30, 30, count)
    return [(int(k // n) + 1, int(k % n) + 1, repr(float(v))) for k, v in zip(flat, values)]


@pytest.mark.parametrize("suffix", [".mtx", ".mtx.gz"])
def test_round_trip_keeps_the_file_order_and_every_bit(tmp_path, suffix):
    n = 40
    entries = random_entries(n, 300, seed=1)
    path = write(tmp_path / ("m" + suffix), entries, n)
    A, info = luprep.read_matrix_market(path, info=True)
    assert_arrays(A, *expected_csr([(i, j, float(v)) for i, j, v in entries], n))
    assert info.compressed == suffix.endswith(".gz") and info.declared_entries == 300
    assert (A.toarray() == scipy.io.mmread(str(path)).toarray()).all()


@pytest.mark.parametrize("symmetry, mirror", [("symmetric", lambda v: v),
                                              ("skew-symmetric", lambda v: -v)])
def test_mirrored_entries_are_placed_when_their_original_is_read(tmp_path, symmetry, mirror):
    n = 30
    entries = [(i, j, v) for i, j, v in random_entries(n, 120, seed=2) if i > j]
    if symmetry == "symmetric":
        entries += [(5, 5, "2.5"), (1, 1, "-1")]
    path = write(tmp_path / "s.mtx", entries, n, symmetry=symmetry)
    A = luprep.read_matrix_market(path)
    assert_arrays(A, *expected_csr([(i, j, float(v)) for i, j, v in entries], n, mirror))


def test_repeats_are_summed_into_the_first_occurrence_and_zeros_kept(tmp_path):
    entries = [(1, 2, "1.5"), (1, 1, "0"), (2, 2, "4"), (1, 2, "2.25"), (2, 1, "-1")]
    A, info = luprep.read_matrix_market(write(tmp_path / "r.mtx", entries, 2), info=True)
    assert_arrays(A, [0, 2, 4], [1, 0, 1, 0], [3.75, 0.0, 4.0, -1.0])
    assert info.repeats_summed == 1 and info.explicit_zeros == 1


def test_pattern_and_complex_files(tmp_path):
    A = luprep.read_matrix_market(write(tmp_path / "p.mtx", [(2, 1), (1, 2)], 2,
                                        field="pattern"))
    assert_arrays(A, [0, 1, 2], [1, 0], [1.0, 1.0])
    A, info = luprep.read_matrix_market(write(tmp_path / "c.mtx", [(1, 1, 3, 4), (2, 2, 0, -2)],
                                              2, field="complex"), info=True)
    assert_arrays(A, [0, 1, 2], [0, 1], [5.0, 2.0])
    assert info.field == "complex" and info.complex_magnitudes


def test_a_read_matrix_pivots_in_the_file_order(tmp_path):
    entries = [(1, 2, "1"), (1, 1, "1"), (2, 1, "1"), (2, 2, "1")]  # all costs tie
    A = luprep.read_matrix_market(write(tmp_path / "t.mtx", entries, 2))
    assert luprep.static_pivoting(A).perm.tolist() == [1, 0]  # the first entry of row 1 wins


BAD_FILES = [
    ("bad entry", ["1 1 1", "2 x 1"], 2, 5),
    ("index outside", ["1 1 1", "3 1 1"], 2, 5),
    ("value not finite", ["1 1 inf", "2 2 1"], 2, 4),
]


@pytest.mark.parametrize("name, lines, declared, line", BAD_FILES, ids=[b[0] for b in BAD_FILES])
def test_bad_files_raise_with_the_file_and_line(tmp_path, name, lines, declared, line):
    path = tmp_path / "bad.mtx"
    size = "%d %d %d\n" % (declared, declared, len(lines))
    path.write_text(BANNER.format(field="real", symmetry="general") + "%\n" + size +
                    "\n".join(lines) + "\n")
    with pytest.raises(ValueError) as info:
        luprep.read_matrix_market(path)
    e = info.value
    assert isinstance(e, luprep.MatrixMarketError) and e.path == str(path)
    assert e.line == line and str(e).startswith("%s:%d: " % (path, line))
    assert e.reason and e.reason in str(e)


@pytest.mark.parametrize("text, words", [
    ("%%MatrixMarket matrix coordinate real symmetric\n2 3 1\n1 1 1\n", "square"),
    ("%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n4\n", "array"),
    ("%%MatrixMarket matrix coordinate real general\n2 2 3\n1 1 1\n", ""),
    ("just text\n", "banner"),
], ids=["not square", "array", "too few entries", "no banner"])
def test_unusable_files_raise_matrix_market_error(tmp_path, text, words):
    path = tmp_path / "u.mtx"
    path.write_text(text)
    with pytest.raises(luprep.MatrixMarketError, match=words):
        luprep.read_matrix_market(path)


def test_missing_file_and_impossible_size(tmp_path):
    with pytest.raises(FileNotFoundError, match="nothing.mtx"):
        luprep.read_matrix_market(tmp_path / "nothing.mtx")
    with pytest.raises(IsADirectoryError, match=": is a directory, not a Matrix Market file"):
        luprep.read_matrix_market(tmp_path)
    huge = tmp_path / "huge.mtx"
    huge.write_text(BANNER.format(field="real", symmetry="general") +
                    "2000000000000 2000000000000 1\n1 1 1\n")
    with pytest.raises(MemoryError, match="huge.mtx:2"):
        luprep.read_matrix_market(huge)


@pytest.mark.parametrize("name", ["m.mtx\0", "m.mtx\0.gz", b"m.mtx\0x"])
def test_a_path_with_a_nul_character_is_refused(tmp_path, name):
    # Cut at the NUL, the name would read m.mtx, which exists.
    (tmp_path / "m.mtx").write_text(BANNER.format(field="real", symmetry="general") +
                                    "1 1 1\n1 1 1\n")
    path = os.path.join(os.fsencode(tmp_path) if isinstance(name, bytes) else str(tmp_path), name)
    with pytest.raises(ValueError, match="NUL character") as raised:
        luprep.read_matrix_market(path)
    assert not isinstance(raised.value, luprep.MatrixMarketError)


def test_a_progress_callback_cancels_a_long_read(tmp_path):
    path = tmp_path / "big.mtx"
    n = 300_000
    with open(path, "w") as f:  # about 60 MB: reads for a good part of a second at least
        f.write(BANNER.format(field="real", symmetry="general"))
        f.write("%d %d %d\n" % (n, n, 8 * n))
        line = "".join("%%d %d 1.2345678901234567e-05\n" % (c + 1) for c in range(8))
        for i in range(1, n + 1):
            f.write(line % ((i,) * 8))
    reports = []

    def progress(p):
        reports.append(p)
        return True

    try:
        luprep.read_matrix_market(path, num_threads=1, progress=progress)
    except luprep.Cancelled:
        assert reports[0].phase == "read" and 0 < reports[0].done
    else:  # the whole read took less than one report interval: nothing to cancel
        assert not reports


def test_a_rectangular_file_is_read_with_its_shape(tmp_path):
    path = tmp_path / "r.mtx"
    path.write_text("%%MatrixMarket matrix coordinate real general\n2 3 2\n1 3 5\n2 1 -1\n")
    A = luprep.read_matrix_market(str(path))
    assert A.shape == (2, 3)
    assert A.toarray().tolist() == [[0.0, 0.0, 5.0], [-1.0, 0.0, 0.0]]
    assert luprep.structural_rank(A) == 2
    with pytest.raises(ValueError, match="square"):
        luprep.static_pivoting(A)
