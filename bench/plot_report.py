#!/usr/bin/python3
"""Tables and plots of docs/performance.md from the CSV files of pivot_bench and peer_scipy.py.

  /usr/bin/python3 bench/plot_report.py --pivot docs/perf/pivot.csv --peer docs/perf/peer.csv \
      [--before docs/perf/pivot_before.csv] --plots docs/perf --doc docs/performance.md

writes docs/perf/time_per_entry.png (time per stored entry against nnz, one panel per family:
static pivoting on one thread and on all threads, its floor, the SciPy peer) and
docs/perf/phases.png (share of each phase), and
replaces the part of the document between the markers
  <!-- BEGIN GENERATED TABLES --> and <!-- END GENERATED TABLES -->
with one table per family, one for the real matrices, and (with --before) the output hashes
before and after the optimisation.
"""

import argparse
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

BEGIN = "<!-- BEGIN GENERATED TABLES -->"
END = "<!-- END GENERATED TABLES -->"

FAMILIES = [  # key, title, short label
    ("a_dominant", "(a) dominant diagonal", "a"),
    ("b_wide_range", "(b) wide-range random", "b"),
    ("c_grid2d", "(c) 2-D grid", "c2"),
    ("c_grid3d", "(c) 3-D grid", "c3"),
    ("d_circuit", "(d) circuit-like", "d"),
    ("e_layered", "(e) layered", "e"),
    ("f_all_equal", "(f) all values equal", "f"),
]


def read_csv(path):
    if not path:
        return []
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def num(row, key):
    try:
        return float(row[key])
    except (KeyError, TypeError, ValueError):
        return None


def fmt_ms(ms):
    if ms is None:
        return "-"
    if ms >= 1000:
        return "%.2f s" % (ms / 1000)
    if ms >= 10:
        return "%.1f ms" % ms
    return "%.3g ms" % ms


def fmt_ratio(x):
    return "-" if x is None else ("%.1f" % x if x >= 10 else "%.2f" % x)


def peer_total(peer):
    if peer is None or peer.get("status") != "ok":
        return None
    return num(peer, "total_ms")


def peer_cell(peer, ours_ms):
    """'ratio' for a finished peer run, else its status."""
    if peer is None:
        return "-", "-"
    total = peer_total(peer)
    if total is None:
        status = peer.get("status") or "-"
        status = "> 60 s" if status.startswith("timeout") else status
        return status, "-"
    return fmt_ms(total), fmt_ratio(total / ours_ms)


def phase_shares(row):
    parts = [num(row, k) or 0.0 for k in ("cost_ms", "init_ms", "aug_ms", "final_ms")]
    total = sum(parts)
    return [100 * p / total if total > 0 else 0 for p in parts]


def in_memory_ratio(row):
    """Ours against the floor pass into an array already in memory (no page faults)."""
    ms, floor = num(row, "cpu_ms"), num(row, "floor_compute_ms")
    return fmt_ratio(ms / floor) if ms and floor else "-"


def table_head(columns):
    """Header and alignment lines; a column named with a leading '<' is left-aligned."""
    names = [c.lstrip("<") for c in columns]
    aligns = ["---" if c.startswith("<") else "---:" for c in columns]
    return ["| " + " | ".join(names) + " |", "|" + "|".join(aligns) + "|"]


def threaded_cells(r, threaded):
    """All-threads wall time of the same matrix, and its ratios to the one-thread floor and to
    the floor cut over the same threads ('-' without a threaded run)."""
    t = threaded.get(r["name"])
    if t is None:
        return "-", "-", "-", "-"
    wall = num(t, "wall_ms")
    floor1 = num(r, "floor_cpu_ms")
    floor_t = num(t, "floor_threads_wall_ms")
    # Ratios taken call by call against the floor run right after it (the median of those),
    # where the CSV has them; a CSV from before gives only the ratio of the medians.
    to_one = num(t, "ratio_wall_floor") or (wall / floor1 if wall and floor1 else None)
    to_same = num(t, "ratio_floor_threads") or (wall / floor_t if wall and floor_t else None)
    return (fmt_ms(wall), t.get("floor_threads", "-"),
            fmt_ratio(to_one) if to_one else "-", fmt_ratio(to_same) if to_same else "-")


def family_table(rows, peers, threaded):
    out = table_head(["n", "nnz", "1 thread", "per entry", "× floor",
                      "× in-memory floor", "all threads", "threads", "× 1-thread floor",
                      "× floor, same threads", "SciPy (cost + match)", "SciPy ÷ ours",
                      "SciPy match only ÷ ours", "<cost / init / search / final (%)",
                      "searches", "finished per search"])
    for r in rows:
        ms = num(r, "cpu_ms")
        peer = peers.get(r["name"])
        total, ratio = peer_cell(peer, ms)
        match = num(peer, "match_ms") if peer and peer.get("status") == "ok" else None
        shares = " / ".join("%.0f" % s for s in phase_shares(r))
        searches = int(r["searches"])
        per_search = "%.0f" % (int(r["finished_columns"]) / searches) if searches else "-"
        out.append("| %s | %s | %s | %.1f ns | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |"
                   " %s | %s |" % (
                       f"{int(r['n']):,}", f"{int(r['nnz']):,}", fmt_ms(ms),
                       num(r, "ns_per_entry"), fmt_ratio(num(r, "ratio_floor")),
                       in_memory_ratio(r), *threaded_cells(r, threaded), total, ratio,
                       fmt_ratio(match / ms) if match else "-", shares, f"{searches:,}",
                       per_search))
    return "\n".join(out)


def side_by_side_table(rows):
    """compare_builds.py's CSV: main and this build timed alternately in one run."""
    out = table_head(["<matrix", "n", "nnz", "main", "this build", "this ÷ main", "<hashes"])
    same = 0
    for r in rows:
        same += r["same"] == "yes"
        out.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            r["name"], f"{int(r['n']):,}", f"{int(r['nnz']):,}", fmt_ms(num(r, "old_ms")),
            fmt_ms(num(r, "new_ms")), "%.2f" % num(r, "ratio"),
            "same `%s`" % r["new_hash"] if r["same"] == "yes" else
            "**DIFFER** `%s` `%s`" % (r["old_hash"], r["new_hash"])))
    out.append("")
    out.append("%d of %d output hashes unchanged." % (same, len(rows)))
    return "\n".join(out)


def real_table(rows, peers):
    out = table_head(["<matrix", "n", "nnz", "static pivoting", "per entry", "× floor",
                      "SciPy (cost + match)", "SciPy ÷ ours", "our reader", "scipy.io.mmread",
                      "reader speed-up"])
    for r in rows:
        ms = num(r, "cpu_ms")
        peer = peers.get(r["name"])
        total, ratio = peer_cell(peer, ms)
        ours_mb_s = num(r, "read_mb_s")
        peer_mb_s = num(peer, "mmread_mb_s") if peer else None
        speedup = fmt_ratio(ours_mb_s / peer_mb_s) if ours_mb_s and peer_mb_s else "-"
        out.append("| %s | %s | %s | %s | %.1f ns | %s | %s | %s | %s | %s | %s |" % (
            r["name"], f"{int(r['n']):,}", f"{int(r['nnz']):,}", fmt_ms(ms),
            num(r, "ns_per_entry"), fmt_ratio(num(r, "ratio_floor")), total, ratio,
            "%.0f MB/s" % ours_mb_s if ours_mb_s else "-",
            "%.0f MB/s" % peer_mb_s if peer_mb_s else "-", speedup))
    return "\n".join(out)


def reader_table(rows, peers):
    """Reading the exported Matrix Market files of the generated matrices."""
    out = table_head(["<file", "size", "our reader", "scipy.io.mmread", "speed-up"])
    for r in rows:
        peer = peers.get(r["name"], {})
        ours = num(r, "read_mb_s")
        theirs = num(peer, "mmread_mb_s")
        size = num(r, "file_bytes") or num(peer, "mtx_bytes")
        if ours is None and theirs is None:
            continue
        theirs_cell = "%.0f MB/s" % theirs if theirs else (peer.get("mmread_status") or "-")
        if theirs_cell.startswith("timeout ("):  # "timeout (> 30 s)" -> "> 30 s"
            theirs_cell = theirs_cell[len("timeout ("):].rstrip(")")
        out.append("| %s | %s | %s | %s | %s |" % (
            r["name"], "%.1f MB" % (size / 1e6) if size else "-",
            "%.0f MB/s" % ours if ours else "-", theirs_cell,
            fmt_ratio(ours / theirs) if ours and theirs else "-"))
    return "\n".join(out) if len(out) > 2 else ""


def hash_table(before, after):
    old = {r["name"]: r["hash"] for r in before}
    out = table_head(["<matrix", "<hash before", "<hash after", "<same"])
    same = 0
    for r in after:
        h0 = old.get(r["name"])
        if h0 is None:
            continue
        same += h0 == r["hash"]
        out.append("| %s | `%s` | `%s` | %s |" % (r["name"], h0, r["hash"],
                                                    "yes" if h0 == r["hash"] else "**NO**"))
    out.append("")
    out.append("%d of %d hashes unchanged." % (same, len(out) - 3))
    return "\n".join(out)


def plot_time_per_entry(groups, peers, threaded, path):
    fig, axes = plt.subplots(2, 4, figsize=(16, 8), sharey=True)
    for ax, (key, title, _) in zip(axes.flat, FAMILIES):
        rows = groups.get(key, [])
        if not rows:
            ax.set_visible(False)
            continue
        nnz = [int(r["nnz"]) for r in rows]
        ax.plot(nnz, [num(r, "ns_per_entry") for r in rows], "o-",
                label="static pivoting, 1 thread")
        pts = [(int(r["nnz"]), num(threaded[r["name"]], "wall_ms") * 1e6 / int(r["nnz"]))
               for r in rows if r["name"] in threaded]
        if pts:
            ax.plot(*zip(*pts), "o-.", label="static pivoting, all threads (wall)")
        ax.plot(nnz, [num(r, "floor_cpu_ms") * 1e6 / int(r["nnz"]) for r in rows], "s--",
                label="floor (row max + log)")
        pts = [(int(r["nnz"]), peer_total(peers.get(r["name"])) * 1e6 / int(r["nnz"]))
               for r in rows if peer_total(peers.get(r["name"])) is not None]
        if pts:
            ax.plot(*zip(*pts), "^:", label="SciPy cost + matching")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(title)
        ax.set_xlabel("stored entries (nnz)")
        ax.grid(True, which="both", alpha=0.3)
    for ax in axes[:, 0]:
        ax.set_ylabel("time per entry (ns)")
    axes.flat[-1].set_visible(True)
    axes.flat[-1].axis("off")
    handles, labels = axes.flat[0].get_legend_handles_labels()
    axes.flat[-1].legend(handles, labels, loc="center")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def plot_phases(groups, path):
    fig, ax = plt.subplots(figsize=(14, 5))
    labels, bottoms = [], None
    names = ["cost transform", "initial matching", "augmenting paths", "final phase"]
    bars = [[] for _ in names]
    for key, _, short in FAMILIES:
        for r in groups.get(key, []):
            labels.append("%s\nn=%s" % (short, "{:.0e}".format(int(r["n"]))))
            for k, share in enumerate(phase_shares(r)):
                bars[k].append(share)
    bottoms = [0.0] * len(labels)
    for name, values in zip(names, bars):
        ax.bar(range(len(labels)), values, bottom=bottoms, label=name)
        bottoms = [b + v for b, v in zip(bottoms, values)]
    ax.set_xticks(range(len(labels)))
    ax.set_xticklabels(labels, fontsize=7)
    ax.set_ylabel("share of processor time (%)")
    ax.legend(loc="upper left", bbox_to_anchor=(1, 1))
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--pivot", required=True, help="results.csv of pivot_bench")
    p.add_argument("--peer", help="peer.csv of peer_scipy.py")
    p.add_argument("--before", help="results.csv of the run before the optimisation")
    p.add_argument("--threaded", help="pivot_bench CSV of the same matrices on all threads "
                   "(--pivot is then the one-thread run)")
    p.add_argument("--side-by-side", help="CSV of compare_builds.py (main against this build)")
    p.add_argument("--plots", required=True, help="folder for the PNG files")
    p.add_argument("--doc", required=True, help="markdown file with the table markers")
    p.add_argument("--reader", help="CSV of reader_bench (our reader on the same files)")
    p.add_argument("--mmread", help="CSV of peer_scipy.py --mmread-only (replaces the mmread "
                   "figures of --peer)")
    p.add_argument("--notes", help="notes.csv of pivot_bench (skipped and refused matrices)")
    args = p.parse_args()

    ours = read_csv(args.pivot)
    threaded = {r["name"]: r for r in read_csv(args.threaded)}
    peers = {r["name"]: r for r in read_csv(args.peer)}
    for r in read_csv(args.mmread):
        peers.setdefault(r["name"], {}).update(
            {k: r.get(k) for k in ("mtx_bytes", "mmread_ms", "mmread_mb_s", "mmread_status")})
    reads = {r["name"]: r for r in read_csv(args.reader) if r.get("status") == "ok"}
    for r in ours:
        if r["name"] in reads:
            r["read_mb_s"] = reads[r["name"]]["read_mb_s"]
            r["file_bytes"] = reads[r["name"]]["file_bytes"]
    generated = [r for r in ours if r["kind"] == "generated"]
    real = [r for r in ours if r["kind"] == "file"]
    groups = {}
    for r in generated:
        groups.setdefault(r["family"], []).append(r)

    parts = []
    for key, title, _ in FAMILIES:
        if key in groups:
            parts.append("#### %s\n\n%s" % (title, family_table(groups[key], peers, threaded)))
    if real:
        parts.append("#### Real matrices\n\n%s" % real_table(real, peers))
    refused = [r for r in read_csv(args.notes) if r["kind"] == "file"]
    if refused:
        parts.append("#### Real matrices refused\n\n" + "\n".join(
            "- `%s`: %s" % (r["name"], r["note"]) for r in refused))
    reading = reader_table(generated, peers)
    if reading:
        parts.append("#### Reading the generated Matrix Market files\n\n%s" % reading)
    if args.side_by_side:
        parts.append("#### Main and this build side by side (median wall time per call)\n\n%s"
                     % side_by_side_table(read_csv(args.side_by_side)))
    if args.before:
        parts.append("#### Output hashes before and after the optimisation\n\n%s" %
                     hash_table(read_csv(args.before), ours))
    tables = "\n\n".join(parts)

    plot_time_per_entry(groups, peers, threaded, args.plots + "/time_per_entry.png")
    plot_phases(groups, args.plots + "/phases.png")

    with open(args.doc) as f:
        doc = f.read()
    if BEGIN not in doc or END not in doc:
        sys.exit("%s has no %s ... %s markers" % (args.doc, BEGIN, END))
    head, rest = doc.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    with open(args.doc, "w") as f:
        f.write(head + BEGIN + "\n\n" + tables + "\n\n" + END + tail)
    return 0


if __name__ == "__main__":
    sys.exit(main())
