#!/usr/bin/env python3
"""Side-by-side timing of two builds of pivot_bench (for example main and a branch).

For every case (a family at a size, or the folder of real matrices) the two programs run one
after the other, ROUNDS times, alternating which goes first, so that both see the same load of
a shared machine; the report is the median over the rounds of each program's median wall time
per call, the ratio new / old, and whether the output hashes agree.

    bench/compare_builds.py OLD_PIVOT_BENCH NEW_PIVOT_BENCH --out FILE.csv \\
        [--rounds 3] [--reps 3] [--cases a:1e4,b:1e5,...] [--matrices DIR] [--matrix-reps 15]
        [--threads N] [--malloc fixed|default]

With --malloc fixed both programs run with the same fixed settings of glibc's malloc: no
trimming of the heap, and no separate mappings for blocks up to 32 MiB. By default glibc adapts
both thresholds to what the process has freed so far, and gives the top of the heap back to
the system when more free memory lies there than twice the largest separately mapped block
freed so far; a call whose working memory outgrows that has its pages given back after it and
faulted in again by the next call. That is part of a build's cost on repeated calls (the
report's figures are taken with the default), but it depends on the process's history;
--malloc fixed shows the time without it.
"""
import argparse
import csv
import os
import statistics
import subprocess
import sys
import tempfile

# glibc malloc settings for --malloc fixed: never trim the heap, and serve every block up to
# 32 MiB (the largest threshold every glibc accepts) from it.
FIXED_MALLOC = {"MALLOC_TRIM_THRESHOLD_": "1000000000", "MALLOC_MMAP_THRESHOLD_": str(32 << 20)}

DEFAULT_CASES = ("a:1e4,a:1e5,a:1e6,b:1e4,b:3e4,b:1e5,c2:1e4,c2:1e5,c2:1e6,c3:1e4,c3:1e5,"
                 "d:1e4,d:1e5,d:1e6,e:1e4,e:1e5,e:1e6,f:1e4,f:1e5")


def run(program, args, env=None):
    """Runs pivot_bench and returns {name: (n, nnz, wall_ms, hash)} for the matrices it timed,
    read from its CSV (six decimals: the table's three would round a microsecond call to 0.001
    or 0.002 ms)."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "results.csv")
        subprocess.run([program] + args + ["--csv", path], check=True, capture_output=True,
                       text=True, env=env)
        with open(path, newline="") as f:
            return {r["name"]: (int(r["n"]), int(r["nnz"]), float(r["wall_ms"]), r["hash"])
                    for r in csv.DictReader(f)}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--out", required=True)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("--cases", default=DEFAULT_CASES)
    p.add_argument("--matrices", help="folder of .mtx files, timed as one more case")
    p.add_argument("--matrix-reps", type=int, default=15,
                   help="calls per real matrix (most take well under a millisecond, where the "
                        "median of a few calls is mostly noise)")
    p.add_argument("--threads", type=int, default=0,
                   help="--threads for the new program (the old one runs its defaults)")
    p.add_argument("--malloc", choices=("fixed", "default"), default="default",
                   help="glibc malloc settings of both programs (see above)")
    a = p.parse_args()
    env = dict(os.environ, **FIXED_MALLOC) if a.malloc == "fixed" else None

    jobs = []
    for case in a.cases.split(","):
        family, size = case.split(":")
        jobs.append(["--families", family, "--sizes", size, "--no-matrices"])
    if a.matrices:
        jobs.append(["--no-generated", "--matrices", a.matrices, "--reps", str(a.matrix_reps)])

    with open(a.out, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["name", "n", "nnz", "old_ms", "new_ms", "ratio", "old_hash", "new_hash",
                    "same"])
        for job in jobs:
            common = job + ([] if "--reps" in job else ["--reps", str(a.reps)]) + ["--budget", "1000"]
            new_args = common + (["--threads", str(a.threads)] if a.threads else [])
            times = {}
            for r in range(a.rounds):
                order = [("old", a.old, common), ("new", a.new, new_args)]
                if r % 2:
                    order.reverse()
                for which, program, args in order:
                    for name, row in run(program, args, env).items():
                        times.setdefault(name, {"old": [], "new": []})[which].append(row)
            for name, t in times.items():
                old, new = t["old"], t["new"]
                old_ms = statistics.median(x[2] for x in old)
                new_ms = statistics.median(x[2] for x in new)
                same = {x[3] for x in old} == {x[3] for x in new} and len({x[3] for x in old}) == 1
                w.writerow([name, old[0][0], old[0][1], f"{old_ms:.4f}", f"{new_ms:.4f}",
                            f"{new_ms / old_ms:.3f}" if old_ms > 0 else "", old[0][3],
                            new[0][3], "yes" if same else "NO"])
                f.flush()
                print(f"{name:26s} {old_ms:11.4f} {new_ms:11.4f} {new_ms / max(old_ms, 1e-9):6.3f}"
                      f"  {'same' if same else 'HASHES DIFFER'}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
