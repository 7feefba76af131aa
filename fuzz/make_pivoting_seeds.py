#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_static_pivoting: small matrices in the target's byte format.

The format is described at the top of fuzz_static_pivoting.cpp; this file is its encoder. The
seeds are the worked examples of the static pivoting tests (valid matrices whose tie rules and
search paths differ), two larger random matrices, and one record of each refused kind.
Usage: make_pivoting_seeds.py [OUTPUT_DIR]   (default: corpus/fuzz_static_pivoting beside it)
"""
import math
import os
import random
import struct
import sys

TWO_THREADS, INDEX_WIDTH_64, NO_ERROR_RECORD = 5, 6, 7
OPTIONS, RAW_POINTERS, NNZ_APART, NEGATIVE_N, NULL_POINTER = 0x08, 0x10, 0x20, 0x40, 0x80
NULL_RESULT, NULL_AX = 1, 7
COLUMN_N, COLUMN_MINUS_1 = 0xF8, 0xFA  # column bytes for the column n and the column -1


def value_bytes(x):
    """The shortest encoding of the double x."""
    if math.isnan(x):
        return [0x03]
    if math.isinf(x):
        return [0x04 if x > 0 else 0x05]
    if x == 0:
        return [0x02 if math.copysign(1.0, x) < 0 else 0x01]
    for e in range(-4, 4):
        for m in range(1, 17):
            if m * 2.0**e == abs(x):
                v = ((e + 4) << 4) | (m - 1)
                if x < 0:
                    return [0x80 | v]
                if v >= 0x10:
                    return [v]
    return [0x0F] + list(struct.pack("<d", x))


def column_byte(col):
    """A column below 0xF8 as itself; ("byte", b) for one of the special column bytes."""
    return col[1] if isinstance(col, tuple) else col


def entry_bytes(entries):
    out = []
    for col, value in entries:
        out += [column_byte(col)] + value_bytes(value)
    return out


def from_rows(rows, flags=OPTIONS):
    """A record given as rows of (column, value) pairs, stored in the order given."""
    n = len(rows)
    return bytes([flags, n] + [len(r) for r in rows] +
                 entry_bytes([e for r in rows for e in r]))


def from_pointers(ap, entries, flags=OPTIONS, nnz_delta=None):
    """A record with raw row pointers; nnz_delta (a signed byte) sets nnz = ap[n] + delta."""
    n = len(ap) - 1
    out = [flags | RAW_POINTERS | (NNZ_APART if nnz_delta is not None else 0), n]
    out += [ap[0] & 0xFF] + [(ap[i + 1] - ap[i]) & 0xFF for i in range(n)]
    if nnz_delta is not None:
        out.append(nnz_delta & 0xFF)
    return bytes(out + entry_bytes(entries))


def chain(n, ratio):
    """Row i holds its diagonal (1) and, but for the last row, the next column (ratio)."""
    return [[(i, 1.0)] + ([(i + 1, ratio)] if i + 1 < n else []) for i in range(n)]


def random_rows(rng, n, density, with_diagonal):
    rows = []
    for i in range(n):
        row = [(j, rng.choice([-1, 1]) * 2.0**rng.randint(-3, 3))
               for j in range(n) if (with_diagonal and i == j) or rng.random() < density]
        if not row:
            row = [(rng.randrange(n), 1.0)]
        rng.shuffle(row)
        rows.append(row)
    return rows


def seeds():
    rng = random.Random(5)
    one_per_row = [[(0, 1.0)], [(1, 1.0)]]
    return {
        # ---- valid records ----
        "order_zero": bytes([OPTIONS, 0]),
        "one_by_one": from_rows([[(0, -5.0)]]),
        "equal_column_costs": from_rows([[(0, 4.0), (1, 2.0)], [(0, 4.0), (1, 1.0)], [(2, 3.0)]]),
        "singular_one_column": from_rows([[(0, 1.0)], [(0, 1.0)]]),
        "singular_unscaled": from_rows([[(0, 2.0)], [(0, 4.0)],
                                        [(0, 1.0), (1, 3.0), (2, 8.0)]]),
        "path_through_stored_zero": from_rows([[(0, 1.0)], [(0, 32.0), (1, 1.0)],
                                               [(1, 1.0), (2, 0.0)]]),
        "second_pass_ties": from_rows([[(0, 1.0), (1, 1.0)], [(0, 1.0), (1, 1.0)],
                                       [(0, 1.0), (1, 1.0), (2, 0.5)]]),
        "search_through_one_row": from_rows([[(1, 2.0)], [(1, 2.0), (2, 1.0)],
                                             [(0, 1.0), (2, 1.0)]]),
        "search_waiting_columns": from_rows([[(0, 0.5), (1, 1.0), (2, 1.0), (3, 1.0)],
                                             [(1, 1.0)], [(2, 1.0)], [(3, 1.0)],
                                             [(0, 1.0), (4, 1.0)]]),
        "equal_path_lengths": from_rows([[(0, 4.0), (2, 1.0)], [(1, 4.0), (2, 4.0)],
                                         [(0, 4.0), (2, 1.0)]]),
        "waiting_oldest_first": from_rows([[(2, 1.0), (3, 1.0)], [(0, 1.0), (2, 2.0)],
                                           [(0, 2.0), (1, 2.0), (3, 2.0)],
                                           [(0, 1.0), (3, 2.0), (2, 1.0)]]),
        "random_64_complete": from_rows(random_rows(rng, 64, 0.06, True)),
        "random_40_sparse": from_rows(random_rows(rng, 40, 0.04, False)),
        "wide_magnitudes": from_rows([[(0, 1e300), (1, 1e-300)], [(0, 3e-310), (1, 7.0)]]),
        # Factors that leave the double range unless the duals are shifted: a column factor
        # of e^log(1e310), a row factor of 1 / 4.9e-324, and a chain whose factors change by
        # 1e200 per row (a span of 1381 on each side); the last chain spans more than any shift
        # can bring into range.
        "huge_and_tiny_columns": from_rows([[(0, 1e300), (1, 1e-10)], [(0, 1e300), (1, 1e-10)]]),
        "least_subnormal": from_rows([[(0, 5e-324)]]),
        "chain_beyond_the_range": from_rows(chain(4, 1e200)),
        "chain_too_wide_to_shift": from_rows(chain(4, 1e300)),
        "incomplete_huge_and_tiny": from_rows([[(0, 1e300), (1, 1e-10)]] * 3),
        # ---- refused records ----
        "empty_row": from_pointers([0, 1, 1], [(0, 1.0)]),
        "decreasing_pointer": from_pointers([0, 2, 1], [(0, 1.0), (1, 1.0)], nnz_delta=1),
        "zero_row": from_rows([[(0, 0.0), (1, -0.0)], [(0, 1.0)]]),
        "column_out_of_range": from_rows([[(0, 1.0), (("byte", COLUMN_N), 2.0)], [(1, 1.0)]]),
        "column_negative": from_rows([[(("byte", COLUMN_MINUS_1), 1.0)], [(1, 1.0)]]),
        "column_twice": from_rows([[(0, 1.0), (0, 2.0)], [(1, 1.0)]]),
        "nan_value": from_rows([[(0, 1.0), (1, float("nan"))], [(1, 1.0)]]),
        "nan_row": from_rows([[(0, float("nan"))], [(1, 1.0)]]),
        "infinite_value": from_rows([[(0, float("inf")), (1, 1.0)], [(1, 1.0)]]),
        "negative_order": bytes([OPTIONS | NEGATIVE_N, 4]),
        "negative_nnz": bytes([OPTIONS | NNZ_APART, 0, 0xFB]),
        "pointers_past_nnz": from_pointers([0, 1, 2], [(0, 1.0)], nnz_delta=-1),
        "negative_first_pointer": from_pointers([-3, -2, -1], []),
        "null_result": bytes([OPTIONS | NULL_POINTER, NULL_RESULT]) + from_rows(one_per_row)[1:],
        "null_values": bytes([OPTIONS | NULL_POINTER, NULL_AX]) + from_rows(one_per_row)[1:],
        "two_threads": from_rows([[(0, 1.0), (0, 2.0)], [(1, 1.0)]], TWO_THREADS),
        "index_width_64": from_rows([[(0, 0.0)], [(1, 1.0)]], INDEX_WIDTH_64),
        "no_error_record": from_pointers([0, 1, 1], [(0, 1.0)], NO_ERROR_RECORD),
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus",
                                                             "fuzz_static_pivoting")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
