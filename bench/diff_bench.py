#!/usr/bin/env python3
"""`korvel-ranvik-cli diff` on two large exports, against pandas (read_csv both, merge on the name).

    bench/diff_bench.py --cli build/cli/korvel-ranvik-cli [--members 200000] [--repeat 5] [--dir DIR]
                        [--python /usr/bin/python3]

Writes two CSV exports of one made-up forum of --members members each (about 5 % of OLD's members
gone from NEW, as many new ones in their place, everyone's experience grown and the ranking sorted
again by it; names mix Chinese, ASCII and emoji, a few begin with "=" and carry the export's
apostrophe). Then runs, --repeat times each, alternating:

- the tool: `diff OLD NEW --format csv` and `--format text` into /dev/null, a fresh process each
  time; its wall time and its peak resident memory (ru_maxrss of that child);
- the peer: a fresh python3 that imports pandas, reads both files with read_csv and merges them on
  the name (outer, with the indicator of which side a row came from), the least a pandas user
  writes for the same question; its wall time in all, and the time from after the import.

Prints a Markdown table (median and fastest) and the ratios; the figures go to docs/performance.md.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HEADER = "forum,page,rank,name,level,experience,rank_change\n"
SURNAMES = "张王李赵刘陈杨黄周吴徐孙马朱胡郭何高林罗"
GIVEN = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰"
WORDS = ["tieba", "fan", "lover", "king", "cat", "moon", "sky", "x", "dragon", "river"]
EMOJI = ["😀", "🐱", "🌙", "🔥"]

PEER = r"""
import sys, time
import pandas as pd
start = time.perf_counter()
old = pd.read_csv(sys.argv[1], dtype=str, keep_default_na=False)
new = pd.read_csv(sys.argv[2], dtype=str, keep_default_na=False)
merged = new.merge(old, on="name", how="outer", suffixes=("_new", "_old"), indicator=True)
print("rows %d after_import %.6f" % (len(merged), time.perf_counter() - start))
"""


def make_name(rng, taken):
    while True:
        kind = rng.random()
        if kind < 0.6:
            name = rng.choice(SURNAMES) + "".join(rng.choice(GIVEN) for _ in range(rng.randint(1, 4)))
        elif kind < 0.9:
            name = rng.choice(WORDS) + str(rng.randint(0, 99999))
        else:
            name = rng.choice(SURNAMES) + rng.choice(EMOJI) + rng.choice(WORDS)
        if rng.random() < 0.01:
            name = "=" + name
        if name not in taken:
            taken.add(name)
            return name


def cell(name):
    # As the export writes a name: the guard's apostrophe, quotes only where needed (none here).
    return "'" + name if name.startswith("=") else name


def write_export(path, members):
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(HEADER)
        for index, (name, experience) in enumerate(members):
            rank = index + 1
            level = min(18, 1 + experience.bit_length())
            out.write("f,%d,%d,%s,%d,%d,-\n" % ((rank - 1) // 20 + 1, rank, cell(name), level, experience))


def make_exports(directory, count, seed=7):
    rng = random.Random(seed)
    taken = set()
    old = sorted(((make_name(rng, taken), rng.randint(1, 500000)) for _ in range(count)), key=lambda m: -m[1])
    gone = set(rng.sample(range(count), count // 20))
    new = [(name, experience + rng.randint(0, 20000)) for i, (name, experience) in enumerate(old) if i not in gone]
    new += [(make_name(rng, taken), rng.randint(1, 500000)) for _ in range(count - len(new))]
    new.sort(key=lambda m: -m[1])
    paths = os.path.join(directory, "old.csv"), os.path.join(directory, "new.csv")
    write_export(paths[0], old)
    write_export(paths[1], new)
    return paths


def run_child(command):
    """Wall seconds and peak resident KiB of one fresh process, its stdout to /dev/null."""
    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=sink)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(command))
    return seconds, usage.ru_maxrss


def run_peer(python, old, new):
    start = time.perf_counter()
    out = subprocess.run([python, "-c", PEER, old, new], check=True, capture_output=True, text=True).stdout
    seconds = time.perf_counter() - start
    return seconds, float(out.split()[3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--members", type=int, default=200000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--python", default="/usr/bin/python3", help="the python3 with pandas (default: Debian's)")
    parser.add_argument("--dir", help="where the exports go (default: a temporary folder)")
    parser.add_argument("--json", action="store_true", help="print the figures as one JSON object instead")
    parser.add_argument("--generate-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.generate_only:
        make_exports(args.dir, args.members)
        return

    with tempfile.TemporaryDirectory() as temporary:
        directory = args.dir or temporary
        # Made by a child of its own: a child's peak memory (ru_maxrss) counts what it held before
        # exec, so the children run below are forked from a small process.
        subprocess.run([sys.executable, __file__, "--cli", args.cli, "--members", str(args.members), "--dir", directory,
                        "--generate-only"], check=True)
        old, new = os.path.join(directory, "old.csv"), os.path.join(directory, "new.csv")
        sizes = os.path.getsize(old) + os.path.getsize(new)
        csv_runs, text_runs, peer_runs, peer_inner = [], [], [], []
        rss = []
        for _ in range(args.repeat):
            seconds, kib = run_child([args.cli, "diff", old, new, "--format", "csv"])
            csv_runs.append(seconds)
            rss.append(kib)
            seconds, kib = run_child([args.cli, "diff", old, new])
            text_runs.append(seconds)
            rss.append(kib)
            whole, inner = run_peer(args.python, old, new)
            peer_runs.append(whole)
            peer_inner.append(inner)

    if args.json:
        print(json.dumps({"members": args.members, "bytes": sizes, "runs": args.repeat, "csv": csv_runs,
                          "text": text_runs, "peer": peer_runs, "peer_after_import": peer_inner,
                          "peak_rss_kib": max(rss)}))
        return

    def row(what, runs):
        return "| %s | %.3f s | %.3f s |" % (what, statistics.median(runs), min(runs))

    members = 2 * args.members
    print("Two CSV exports of %d members each (%.1f MB together), %d runs each:" % (
        args.members, sizes / 1e6, args.repeat))
    print()
    print("| run | median | fastest |")
    print("|---|---|---|")
    print(row("`diff --format csv` (whole process)", csv_runs))
    print(row("`diff` text report (whole process)", text_runs))
    print(row("pandas read_csv ×2 + merge (whole process)", peer_runs))
    print(row("pandas read_csv ×2 + merge (after `import pandas`)", peer_inner))
    print()
    print("peak RSS of diff: %d KiB = %.0f bytes per member of the two exports (%d members)" % (
        max(rss), max(rss) * 1024 / members, members))
    print("speed-up, median, csv against pandas after import: %.1fx; whole process: %.1fx" % (
        statistics.median(peer_inner) / statistics.median(csv_runs),
        statistics.median(peer_runs) / statistics.median(csv_runs)))


if __name__ == "__main__":
    main()
