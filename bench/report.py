#!/usr/bin/env python3
"""Runs every benchmark of bench/ on a Release build and prints one Markdown report, also written
to docs/performance.md: parse throughput against its floors and peers, start-up against a bare Qt
window (offscreen and under Xvfb), a query against a bare GET, the memory after many queries, a page just
under the download cap that holds as many rows as it can, and the export of a whole forum against a
bare libcurl loop and a requests + BeautifulSoup peer, find against the export of the same pages, and
two exports compared against pandas, diff of two large exports and a forum's history against DuckDB,
the report page of a season of snapshots against history, and a forum's levels from a few pages against
its export and summary.
Every figure that a target compares is measured in the same run as what it is compared with.

    report.py --build DIR --command "bench/run ..." [--output FILE] [--sections parse,startup,...]
    report.py startup-json --build DIR      (internal: start-up figures for the current display)
"""
import argparse
import contextlib
import datetime
import json
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PAGES = ["realistic", "large", "adversarial_1x", "adversarial_2x", "adversarial_4x"]
PEER_TIME_LIMIT_S = 10
PEER_STACK_BYTES = 8 * 1024 * 1024
STARTUP_RUNS = 20
STARTUP_WARMUPS = 3

# The targets, as the table checks them.
PARSE_MIN_GBPS = 1.5
PARSE_MAX_FLOOR_RATIO = 3.0
ADVERSARIAL_MAX_MS = 50.0
ADVERSARIAL_LINEAR_SLACK = 1.25  # 2x and 4x pages may take at most 1.25 x 2 and 1.25 x 4 the 1x time
STARTUP_MAX_RATIO = 1.15
STARTUP_MAX_EXTRA_RSS_KIB = 8 * 1024
QUERY_MAX_EXTRA_MS = 2.0
# The list's painting of its 20 rows may take at most this times a bare QTreeView's of the same rows.
PAINT_MAX_BARE_RATIO = 1.5
CLOSE_ROUNDS = 20
CLOSE_MAX_MS = 100.0
QUERY_MAX_RSS_GROWTH_KIB = 2 * 1024
HOSTILE_MAX_SHOWN_MS = 2000.0
HOSTILE_MAX_PEAK_KIB = 300 * 1024
HOSTILE_RUNS = 3


def met(ok):
    return "met" if ok else "**missed**"


def clean_environment():
    env = dict(os.environ)
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)
    return env


# ---------------------------------------------------------------------------------------------
# Parse


def run_parse_bench(build, pages_dir):
    binary = os.path.join(build, "bench", "kr_parse_bench")
    subprocess.run([binary, "--write-pages=" + pages_dir], check=True)
    # Status 1 means a wrong result on some page: the figures still come, and the table says so.
    done = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_repetitions=5",
         "--benchmark_report_aggregates_only=true", "--benchmark_min_time=0.2"],
        capture_output=True, text=True)
    if done.returncode not in (0, 1):
        raise RuntimeError("kr_parse_bench failed: " + done.stderr)
    out = done.stdout
    results = {}
    for entry in json.loads(out)["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        kind, page = entry["run_name"].split("/")[:2]
        seconds = entry["cpu_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
        results[(kind, page)] = {"seconds": seconds, "correct": entry.get("correct", 1) == 1,
                                 "label": entry.get("label", "")}
    return results


def run_peer(command, repeat):
    """Runs a peer in a child process under a stack and a time limit: ("ok", seconds, matches),
    ("crashed", signal name, None) or ("over", limit, None)."""
    def limit_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (PEER_STACK_BYTES, PEER_STACK_BYTES))

    try:
        done = subprocess.run(command + [str(repeat)], capture_output=True, text=True,
                              timeout=PEER_TIME_LIMIT_S, preexec_fn=limit_stack)
    except subprocess.TimeoutExpired:
        return ("over", PEER_TIME_LIMIT_S, None)
    if done.returncode < 0:
        return ("crashed", signal.Signals(-done.returncode).name, None)
    if done.returncode != 0:
        return ("crashed", "exit %d" % done.returncode, None)
    values = dict(line.split(" ", 1) for line in done.stdout.strip().splitlines())
    return ("ok", float(values["seconds"]), int(values["matches"]))


def parse_section(build):
    with tempfile.TemporaryDirectory() as pages_dir:
        bench = run_parse_bench(build, pages_dir)
        sizes = {page: os.path.getsize(os.path.join(pages_dir, page + ".html")) for page in PAGES}
        peers = {}
        for page in PAGES:
            path = os.path.join(pages_dir, page + ".html")
            repeat = 5 if sizes[page] < 1_000_000 else 1
            peers[("std::regex", page)] = run_peer([os.path.join(build, "bench", "kr_std_regex_peer"), path], repeat)
            peers[("Python re", page)] = run_peer([sys.executable, os.path.join(HERE, "python_re_peer.py"), path],
                                                  repeat)

    def mbps(seconds, size):
        return size / seconds / 1e6

    def peer_cell(peer, page):
        status, value, _ = peers[(peer, page)]
        if status == "ok":
            return "%.0f MB/s" % mbps(value, sizes[page])
        return "crashed (%s)" % value if status == "crashed" else "over %d s" % value

    def peer_ratio(peer, page, ours):
        status, value, _ = peers[(peer, page)]
        if status == "ok":
            return "%.3f" % (ours / value)
        return "peer failed"

    lines = ["## Parse throughput", "",
             "CPU time. Median of 5 Google Benchmark repetitions for our parser and the floors; the peers "
             "run once per page (5 times, median, on the realistic page) in a child process with an 8 MiB "
             "stack and a %d s limit (wall clock). Ratios are our time divided by the other's time on the "
             "same bytes (below 1: we are faster)." % PEER_TIME_LIMIT_S, "",
             "| page | size | ours | memchr floor | memmem floor | std::regex | Python re | ours / memchr "
             "| ours / memmem | ours / std::regex | ours / Python re | result |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"]
    for page in PAGES:
        ours = bench[("parse", page)]["seconds"]
        floor = bench[("memchr", page)]["seconds"]
        prefixes = bench[("memmem", page)]["seconds"]
        correct = bench[("parse", page)]["correct"]
        lines.append("| %s | %.2f MB | %.0f MB/s (%.3f ms) | %.0f MB/s | %.0f MB/s | %s | %s | %.2f | %.2f | %s | %s | %s |" % (
            page, sizes[page] / 1e6, mbps(ours, sizes[page]), ours * 1e3, mbps(floor, sizes[page]),
            mbps(prefixes, sizes[page]), peer_cell("std::regex", page), peer_cell("Python re", page),
            ours / floor, ours / prefixes, peer_ratio("std::regex", page, ours),
            peer_ratio("Python re", page, ours),
            "correct" if correct else bench[("parse", page)]["label"]))

    checks = []
    for page in ("realistic", "large"):
        ours = bench[("parse", page)]["seconds"]
        gbps = sizes[page] / ours / 1e9
        ratio = ours / bench[("memchr", page)]["seconds"]
        checks.append(("parse %s: at least %.1f GB/s" % (page, PARSE_MIN_GBPS), "%.2f GB/s" % gbps,
                       gbps >= PARSE_MIN_GBPS))
        checks.append(("parse %s: at most %.0fx the memchr floor's time" % (page, PARSE_MAX_FLOOR_RATIO),
                       "%.2fx" % ratio, ratio <= PARSE_MAX_FLOOR_RATIO))
    t1 = bench[("parse", "adversarial_1x")]["seconds"]
    t2 = bench[("parse", "adversarial_2x")]["seconds"]
    t4 = bench[("parse", "adversarial_4x")]["seconds"]
    checks.append(("parse adversarial (5 MB): under %.0f ms" % ADVERSARIAL_MAX_MS, "%.2f ms" % (t1 * 1e3),
                   t1 * 1e3 < ADVERSARIAL_MAX_MS))
    linear = t2 / t1 <= 2 * ADVERSARIAL_LINEAR_SLACK and t4 / t1 <= 4 * ADVERSARIAL_LINEAR_SLACK
    checks.append(("parse adversarial: linear in size (2x and 4x within %.2f of 2 and 4 times the 1x time)"
                   % ADVERSARIAL_LINEAR_SLACK,
                   "1x %.2f ms, 2x %.2f ms (%.2fx), 4x %.2f ms (%.2fx)" % (t1 * 1e3, t2 * 1e3, t2 / t1, t4 * 1e3,
                                                                          t4 / t1), linear))
    checks.append(("parse: every page gives the expected rows and count",
                   ", ".join(page for page in PAGES if not bench[("parse", page)]["correct"]) or "all correct",
                   all(bench[("parse", page)]["correct"] for page in PAGES)))
    return lines, checks


# ---------------------------------------------------------------------------------------------
# Start-up


STARTUP_PROBES = [  # (name, executable in bench/ and its arguments)
    ("tool", ["kr_startup_tool"]),
    ("bare window", ["kr_startup_bare_window"]),
    ("bare window + libcurl", ["kr_startup_bare_window_curl"]),
    ("bare window + one label", ["kr_startup_bare_window", "--label"]),
]


def exec_to_idle(command, env):
    """One run: from just before exec to QApplication's construction and to the probe's idle
    moment (nanoseconds), and the peak RSS (KiB)."""
    start = time.monotonic_ns()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = child.stdout.read().decode().split()
    child.stdout.close()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = status
    moments = dict(zip(out[0::2], out[1::2]))
    if status != 0 or "idle_ns" not in moments or "application_ns" not in moments:
        raise RuntimeError("%s did not report an idle window (status %d)" % (" ".join(command), status))
    return int(moments["application_ns"]) - start, int(moments["idle_ns"]) - start, usage.ru_maxrss


def startup_json(build):
    env = clean_environment()
    probes = {name: [os.path.join(build, "bench", command[0])] + command[1:] for name, command in STARTUP_PROBES}
    for _ in range(STARTUP_WARMUPS):
        for command in probes.values():
            exec_to_idle(command, env)
    samples = {name: {"application": [], "idle": [], "rss": []} for name in probes}
    for _ in range(STARTUP_RUNS):  # interleaved, so that all see the same load
        for name, command in probes.items():
            application, idle, rss = exec_to_idle(command, env)
            samples[name]["application"].append(application)
            samples[name]["idle"].append(idle)
            samples[name]["rss"].append(rss)
    with tempfile.NamedTemporaryFile(suffix=".json") as exported:
        command = ["hyperfine", "-N", "--style", "none", "--warmup", str(STARTUP_WARMUPS), "--runs",
                   str(STARTUP_RUNS), "--export-json", exported.name]
        for name, probe in probes.items():
            command += ["--command-name", name, " ".join(probe)]
        subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        hyperfine = {r["command"]: r for r in json.load(open(exported.name))["results"]}
    return {name: {"application_ms": statistics.median(s["application"]) / 1e6,
                   "window_ms": statistics.median(i - a for a, i in zip(s["application"], s["idle"])) / 1e6,
                   "idle_ms": statistics.median(s["idle"]) / 1e6,
                   "idle_ms_p95": sorted(s["idle"])[int(0.95 * (len(s["idle"]) - 1))] / 1e6,
                   "rss_kib": statistics.median(s["rss"]),
                   "hyperfine_median_ms": hyperfine[name]["median"] * 1e3}
            for name, s in samples.items()}


def startup_section(build):
    me = [sys.executable, os.path.abspath(__file__), "startup-json", "--build", build]
    env = clean_environment()
    displays = {}
    env["QT_QPA_PLATFORM"] = "offscreen"
    displays["offscreen"] = json.loads(subprocess.run(me, check=True, capture_output=True, text=True,
                                                      env=env).stdout)
    env["QT_QPA_PLATFORM"] = "xcb"
    displays["Xvfb"] = json.loads(subprocess.run(
        ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + me, check=True, capture_output=True, text=True,
        env=env).stdout)

    lines = ["## Start-up", "",
             "Exec to idle: from just before exec until the window is exposed and a zero-time timer has "
             "fired (the event loop is idle), split at the construction of QApplication (before it: loading "
             "and relocating the libraries; after it: the window's own work); medians of %d runs, the probes "
             "interleaved. hyperfine: exec to exit of the same probes (each quits at that idle moment), "
             "median of %d runs. Peak RSS: the median of the runs' maximum resident set. The last two "
             "rows of each display take the tool's figures apart: the bare window with libcurl linked in (what "
             "the tool saves by opening libcurl at its first download), and the bare window showing one short "
             "label (the first text of any window sets up Qt's font database)." % (STARTUP_RUNS, STARTUP_RUNS),
             "",
             "| display | program | exec to QApplication | QApplication to idle | exec to idle | p95 "
             "| hyperfine exec to exit | peak RSS |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    checks = []
    for display, figures in displays.items():
        for name, _ in STARTUP_PROBES:
            f = figures[name]
            lines.append("| %s | %s | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f MiB |" % (
                display, name, f["application_ms"], f["window_ms"], f["idle_ms"], f["idle_ms_p95"],
                f["hyperfine_median_ms"], f["rss_kib"] / 1024))
        tool, bare = figures["tool"], figures["bare window"]
        ratio = tool["idle_ms"] / bare["idle_ms"]
        checks.append(("start-up %s: at most %.2fx the bare window's time" % (display, STARTUP_MAX_RATIO),
                       "%.2fx (hyperfine: %.2fx)" % (ratio, tool["hyperfine_median_ms"] / bare["hyperfine_median_ms"]),
                       ratio <= STARTUP_MAX_RATIO))
        extra = tool["rss_kib"] - bare["rss_kib"]
        checks.append(("start-up %s: peak RSS at most the bare window's + 8 MiB" % display,
                       "%+.1f MiB" % (extra / 1024), extra <= STARTUP_MAX_EXTRA_RSS_KIB))
    return lines, checks


# ---------------------------------------------------------------------------------------------
# Query


def query_section(build):
    env = clean_environment()
    env["QT_QPA_PLATFORM"] = "offscreen"
    load_before = os.getloadavg()
    out = subprocess.run([os.path.join(build, "bench", "kr_query_bench"), "--server",
                          os.path.join(build, "sample_server", "korvel-ranvik-sample-server"),
                          "--timed", "200", "--queries", "1000"],
                         check=True, capture_output=True, text=True, env=env).stdout
    load_after = os.getloadavg()
    q = {key: float(value) for key, value in (line.split(" ", 1) for line in out.strip().splitlines())}
    lines = ["## A query", "",
             "Measured on %s by `%s` (Release build, `%s`); load average, 1 min, %.2f before and %.2f after." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), RUN_COMMAND, os.path.relpath(build, ROOT),
                 load_before[0], load_after[0]), "",
             "The click on 查看 in the real window (offscreen) until the 20 rows are in 超级列表框1, and until "
             "they are painted there (the event loop's passes after the click, up to the end of the one that "
             "painted the list: what a person waits for), against the sample server on 127.0.0.1 (a page of "
             "%d bytes); the bare GET is one libcurl GET of the same address with a fresh handle, made just "
             "before each click. %d timed pairs after a first query; %d queries in all. Between queries the "
             "event loop makes three passes, so that one query's rows are laid out and painted before the "
             "next click, as they are before a person clicks again."
             % (q["page_bytes"], q["timed"], q["queries"]), "",
             "| | median | p95 |", "|---|---:|---:|",
             "| query (click to rows painted) | %.3f ms | %.3f ms |" % (q["painted_median_ms"], q["painted_p95_ms"]),
             "| query (click to rows in the model) | %.3f ms | %.3f ms |" % (q["query_median_ms"], q["query_p95_ms"]),
             "| bare libcurl GET | %.3f ms | %.3f ms |" % (q["get_median_ms"], q["get_p95_ms"]),
             "| first query (click to rows in the model) | %.3f ms | |" % q["first_query_ms"],
             "| after each query: the event loop until it is idle again (laying out and painting the rows) "
             "| %.3f ms | |" % q["paint_median_ms"],
             "",
             "The painting alone: the list's viewport repainted at once (`repaint()`, the 20 rows of the last "
             "query), against a bare QTreeView in a window of its own showing the same 20 rows (the same "
             "texts, alignments, font, size and column widths) from a QStandardItemModel through Qt's own "
             "delegate; %d repaints of each, in turn. The list keeps each cell's shaped text until its rows "
             "change: its first paint of a page shapes every cell (measured after the model has said that every cell "
             "changed), "
             "a later one (hover, selection, scrolling) none; the target takes the first." % q["repaints"], "",
             "| | median |", "|---|---:|",
             "| 超级列表框1: a page's 20 rows painted the first time | %.3f ms |" % q["first_repaint_median_ms"],
             "| 超级列表框1: the same 20 rows repainted | %.3f ms |" % q["repaint_median_ms"],
             "| bare QTreeView: the same 20 rows repainted | %.3f ms |" % q["bare_repaint_median_ms"],
             "",
             "| RSS after the first query | after query %d | after query %d | growth from the first |"
             % (q["timed"] + 1, q["queries"]), "|---:|---:|---:|---:|",
             "| %.1f MiB | %.1f MiB | %.1f MiB | %+.2f MiB |" % (
                 q["rss_after_first_kib"] / 1024, q["rss_after_timed_kib"] / 1024, q["rss_after_last_kib"] / 1024,
                 (q["rss_after_last_kib"] - q["rss_after_first_kib"]) / 1024)]
    extra = q["painted_median_ms"] - q["get_median_ms"]
    paint_ratio = q["first_repaint_median_ms"] / q["bare_repaint_median_ms"]
    growth = q["rss_after_last_kib"] - q["rss_after_first_kib"]
    checks = [("query: click to rows painted, median at most the bare GET's + %.0f ms" % QUERY_MAX_EXTRA_MS,
               "%+.3f ms" % extra, extra <= QUERY_MAX_EXTRA_MS),
              ("query: painting a page's 20 rows at most %.1fx a bare QTreeView's" % PAINT_MAX_BARE_RATIO,
               "%.2fx" % paint_ratio, paint_ratio <= PAINT_MAX_BARE_RATIO),
              ("query memory: RSS after %d queries within 2 MiB of the RSS after the first" % q["queries"],
               "%+.2f MiB" % (growth / 1024), abs(growth) <= QUERY_MAX_RSS_GROWTH_KIB)]
    return lines, checks


# ---------------------------------------------------------------------------------------------
# Closing during a download


def close_section(build):
    env = clean_environment()
    env["QT_QPA_PLATFORM"] = "offscreen"
    out = subprocess.run([os.path.join(build, "bench", "kr_close_bench"), "--rounds", str(CLOSE_ROUNDS)],
                         check=True, capture_output=True, text=True, env=env).stdout
    c = {key: float(value) for key, value in (line.split(" ", 1) for line in out.strip().splitlines())}
    lines = ["## Closing during a download", "",
             "The window system asks the real window (offscreen) to close while a query's page is held back "
             "by the tests' loopback server; the time from that request until the click on 查看 has returned "
             "(the transfer given up, the window free to go). %d rounds, each with a fresh window; the close "
             "comes %d ms after the click in the first round and 100 ms later in each next one, round again "
             "after 900 ms more, so that it falls at every point of a second of waiting." % (c["rounds"], c["close_after_ms"]),
             "", "| mean | median | p95 | longest |", "|---:|---:|---:|---:|",
             "| %.3f ms | %.3f ms | %.3f ms | %.3f ms |" % (c["close_mean_ms"], c["close_median_ms"], c["close_p95_ms"],
                                                        c["close_max_ms"])]
    checks = [("close during a download: every one of %d within %.0f ms" % (c["rounds"], CLOSE_MAX_MS),
               "longest %.3f ms" % c["close_max_ms"], c["close_max_ms"] <= CLOSE_MAX_MS)]
    return lines, checks


# ---------------------------------------------------------------------------------------------
# Export

EXPORT_PAGES = 200
EXPORT_FORUM = "members-4000"        # exactly 200 pages
EXPORT_BIG_FORUM = "members-200000"  # exactly 10,000 pages
EXPORT_RUNS = 15
EXPORT_MIN_BARE_RATIO = 0.9
EXPORT_MIN_PEER_RATIO = 20.0
EXPORT_MAX_BYTES_PER_MEMBER = 100
# The peer's requests and BeautifulSoup come as Debian packages, for the system's Python.
PEER_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def peak_rss_kib(command, env):
    """Peak RSS (KiB) and stderr of a command run to its end. Measured by GNU time, not by a child
    of this script: a process forked from Python keeps the interpreter's peak RSS in its own peak
    across exec, which would hide the peak of a small program."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".rss") as rss:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + command, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(command), done.stderr))
        return int(rss.read().split()[-1]), done.stderr


def timed(command, env, before=None):
    """Wall-clock seconds of one run of `command` (its output discarded), and its stderr."""
    if before:
        before()
    start = time.monotonic()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), done.stderr))
    return seconds, done.stderr


@contextlib.contextmanager
def sample_server_run(build):
    """The sample server on a free port of 127.0.0.1 for as long as the block runs: yields the
    environment that points the command-line tool at it, a temporary folder, a file in it to export
    into, and a function that removes that file (an export refuses an existing one)."""
    server = subprocess.Popen([os.path.join(build, "sample_server", "korvel-ranvik-sample-server")],
                              stdout=subprocess.PIPE, text=True, env=clean_environment())
    try:
        env = clean_environment()
        env["KORVEL_RANVIK_WEB_HOST"] = server.stdout.readline().split()[-1]
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "export.csv")

            def fresh():
                if os.path.exists(out):
                    os.remove(out)

            yield env, work, out, fresh
    finally:
        server.terminate()
        server.wait()


def export_section(build):
    cli = os.path.join(build, "cli", "korvel-ranvik-cli")
    helper = os.path.join(build, "bench", "kr_export_bench")
    for forum, members in ((EXPORT_FORUM, EXPORT_PAGES * 20), (EXPORT_BIG_FORUM, 200_000)):
        # The helper checks that the sample forum makes the name that size.
        subprocess.run([helper, "pick-forum", str(members)], check=True, capture_output=True)
    load_before = os.getloadavg()
    with sample_server_run(build) as (env, work, out, fresh):
        host = env["KORVEL_RANVIK_WEB_HOST"]
        pages = str(EXPORT_PAGES)
        # Each round runs every command once, so that all see the same load; the whole process
        # is timed, start to end. The 1-page runs give the fixed cost of a run (start-up, opening
        # libcurl, compiling the patterns), and the difference the cost of the other 199 pages.
        commands = {
            "ours": ([cli, "export", EXPORT_FORUM, "--delay", "0", "--to", pages, "-o", out], fresh),
            "ours_1": ([cli, "export", EXPORT_FORUM, "--delay", "0", "--to", "1", "-o", out], fresh),
            "bare": ([helper, "bare", host, EXPORT_FORUM, pages], None),
            "bare_1": ([helper, "bare", host, EXPORT_FORUM, "1"], None),
            "client": ([helper, "client", host, EXPORT_FORUM, pages], None),
        }
        samples = {name: [] for name in commands}
        summary = ""
        for _ in range(EXPORT_RUNS):
            for name, (command, before) in commands.items():
                seconds, err = timed(command, env, before)
                samples[name].append(seconds)
                if name == "ours":
                    summary = err.strip().splitlines()[-1]
        peer, _ = timed([PEER_PYTHON, os.path.join(HERE, "export_peer.py"), host, EXPORT_FORUM, pages,
                         os.path.join(work, "peer.csv")], env)

        # Memory: the peak RSS of the whole big export beyond that of an export of its first page.
        first_rss, _ = peak_rss_kib([cli, "export", EXPORT_BIG_FORUM, "--delay", "0", "--to", "1", "-o",
                                     os.path.join(work, "first.csv")], env)
        whole_rss, whole_err = peak_rss_kib([cli, "export", EXPORT_BIG_FORUM, "--delay", "0", "-o",
                                             os.path.join(work, "whole.csv")], env)
        written = int(whole_err.split(" members written")[0].split()[-1])
        big_summary = whole_err.strip().splitlines()[-1]
    load_after = os.getloadavg()

    median = {name: statistics.median(values) for name, values in samples.items()}
    rate = {name: EXPORT_PAGES / median[name] for name in ("ours", "bare", "client")}
    # Pages per second after the first page: 199 pages over the median difference within a round.
    steady = {name: (EXPORT_PAGES - 1) / statistics.median([a - b for a, b in zip(samples[name], samples[name + "_1"])])
              for name in ("ours", "bare")}
    pairwise = statistics.median([b / a for a, b in zip(samples["ours"], samples["bare"])])
    peer_rate = EXPORT_PAGES / peer
    per_member = (whole_rss - first_rss) * 1024 / max(written, 1)
    ms = lambda seconds: "%.1f ms" % (seconds * 1000)
    lines = ["## Export", "",
             "Measured on %s by `bench/run export` (Release build, `%s`), apart from the other sections." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), os.path.relpath(build, ROOT)), "",
             "`korvel-ranvik-cli export %s --delay 0 --to %d -o FILE` (exactly %d pages) against the sample server "
             "on 127.0.0.1; wall clock of the whole process, start to end, median of %d rounds, each round running "
             "every command below once (load average, 1 min, %.2f before and %.2f after). The bare libcurl loop GETs "
             "the same %d addresses one after another and writes the bodies nowhere, with a fresh handle (and "
             "connection) per page as the tool does; the tool's HTTP "
             "client alone does the same GETs through `platform::http_get` and parses nothing. The peer does the "
             "job with Python `requests` + BeautifulSoup (`html.parser`), one run." % (
                 EXPORT_FORUM, EXPORT_PAGES, EXPORT_PAGES, EXPORT_RUNS, load_before[0], load_after[0],
                 EXPORT_PAGES), "",
             "| | pages/s, whole process | %d pages | 1 page | pages/s after the first |" % EXPORT_PAGES,
             "|---|---:|---:|---:|---:|",
             "| korvel-ranvik-cli export | %.0f | %s | %s | %.0f |" % (
                 rate["ours"], ms(median["ours"]), ms(median["ours_1"]), steady["ours"]),
             "| bare libcurl loop, a handle per page | %.0f | %s | %s | %.0f |" % (
                 rate["bare"], ms(median["bare"]), ms(median["bare_1"]), steady["bare"]),
             "| the tool's HTTP client alone, nothing parsed | %.0f | %s | | |" % (rate["client"], ms(median["client"])),
             "| Python requests + BeautifulSoup | %.1f | %s | | |" % (peer_rate, ms(peer)), "",
             "Export against the bare loop: %.2fx whole process (ratio of the medians; median of the ratios within "
             "a round %.2fx), %.2fx after the first page. Both processes load libcurl (the loop when it starts, the "
             "export at its first download); a 1-page run costs the export %s against the loop's %s, for a larger "
             "program (its command line, the six patterns compiled, the GBK converter, the output file). Each "
             "further page costs it %s against the loop's %s: the same download, "
             "then the parse of the 55 KB page, the rows converted and checked against the names written, and one "
             "write of the page's rows. On a loaded machine that work also waits for a core more often, so the "
             "ratio falls as the load rises." % (
                 rate["ours"] / rate["bare"], pairwise, steady["ours"] / steady["bare"],
                 ms(median["ours_1"]), ms(median["bare_1"]),
                 "%.3f ms" % (1000 / steady["ours"]), "%.3f ms" % (1000 / steady["bare"])), "",
             "Summary line of the last timed run: `%s`" % summary, "",
             "Memory: `korvel-ranvik-cli export %s --delay 0 -o FILE` (10,000 pages, %d members written): peak RSS "
             "%.1f MiB; an export of its first page alone %.1f MiB; %.0f bytes per member beyond the first page." % (
                 EXPORT_BIG_FORUM, written, whole_rss / 1024, first_rss / 1024, per_member), "",
             "Its summary line: `%s`" % big_summary]
    checks = [("export: at least %.1fx the bare loop's pages/s" % EXPORT_MIN_BARE_RATIO,
               "%.2fx" % (rate["ours"] / rate["bare"]), rate["ours"] / rate["bare"] >= EXPORT_MIN_BARE_RATIO),
              ("export: at least %.0fx the requests + BeautifulSoup peer's pages/s" % EXPORT_MIN_PEER_RATIO,
               "%.1fx" % (rate["ours"] / peer_rate), rate["ours"] / peer_rate >= EXPORT_MIN_PEER_RATIO),
              ("export memory: at most %d bytes per member beyond the first page's RSS (%s)" % (
                  EXPORT_MAX_BYTES_PER_MEMBER, EXPORT_BIG_FORUM),
               "%.0f bytes" % per_member, per_member <= EXPORT_MAX_BYTES_PER_MEMBER)]
    return lines, checks


def replace_export_section(path, lines, checks):
    """Writes the export section and its target rows into an existing report, leaving the rest."""
    replace_sections(path, [lines], checks, ["export"])


def replace_sections(path, sections, checks, names):
    """Writes `sections` (each a list of lines under its "## " title) and their target rows (those
    beginning with one of `names`) into an existing report, in place of the old ones, leaving the rest."""
    report = open(path, encoding="utf-8").read().split("\n")
    rows = ["| %s | %s | %s |" % (name, value, met(ok)) for name, value, ok in checks]
    kept = [line for line in report if not any(line.startswith("| " + name + " ") or line.startswith("| " + name + ":")
                                               for name in names)]
    # The target rows at the end of the targets table.
    table = kept.index("## Targets")
    end = table + 1
    while end < len(kept) and (kept[end].startswith("|") or kept[end] == "" and end == table + 1):
        end += 1
    kept[end:end] = rows
    for lines in sections:
        # The section: in place of the old one, else before the notes.
        if lines[0] in kept:
            start = kept.index(lines[0])
            stop = next(i for i in range(start + 1, len(kept) + 1) if i == len(kept) or kept[i].startswith("## "))
            kept[start:stop] = lines + [""]
        else:
            at = kept.index("## Notes") if "## Notes" in kept else len(kept)
            kept[at:at] = lines + [""]
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(kept))


# ---------------------------------------------------------------------------------------------
# Find against the export of the same pages

FIND_PAGES = (1, 10, 50)  # the page the member is found on
FIND_RUNS = 31
# Find may take at most this times the export of the same pages: the median of the ratios within a
# round, which a burst of load on a shared machine moves less than the ratio of the medians.
FIND_MAX_RATIO = 1.10


def find_section(build):
    cli = os.path.join(build, "cli", "korvel-ranvik-cli")
    load_before = os.getloadavg()
    with sample_server_run(build) as (env, work, out, fresh):
        # The last member of page K, by the name the export writes: find asks pages 1 to K.
        wanted = {}
        for page in FIND_PAGES:
            rows = subprocess.run([cli, "export", EXPORT_FORUM, "--from", str(page), "--to", str(page),
                                   "--format", "jsonl", "--delay", "0"],
                                  env=env, check=True, capture_output=True, text=True).stdout.splitlines()
            wanted[page] = json.loads(rows[-1])["name"]
        samples = {(page, kind): [] for page in FIND_PAGES for kind in ("find", "export")}
        summaries = {}
        for round_number in range(FIND_RUNS):
            for page in FIND_PAGES:
                commands = [("find", [cli, "find", EXPORT_FORUM, wanted[page], "--delay", "0"], None),
                            ("export", [cli, "export", EXPORT_FORUM, "--delay", "0", "--to", str(page), "-o", out],
                             fresh)]
                # Every other round the other one first, so that neither always follows the other.
                if round_number % 2:
                    commands.reverse()
                for kind, command, before in commands:
                    seconds, err = timed(command, env, before)
                    samples[(page, kind)].append(seconds)
                    summaries[(page, kind)] = err.strip().splitlines()[-1]
    load_after = os.getloadavg()

    ms = lambda seconds: "%.1f ms" % (seconds * 1000)
    lines = ["## Find", "",
             "Measured on %s by `python3 bench/report.py find-only --build %s` (what `bench/run find` runs after "
             "building; a Release build), apart from the other sections." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), os.path.relpath(build, ROOT)), "",
             "`korvel-ranvik-cli find %s NAME --delay 0` for the last member of page K, against "
             "`korvel-ranvik-cli export %s --delay 0 --to K -o FILE`, which asks for the same K pages, against the "
             "sample server on 127.0.0.1; wall clock of the whole process, start to end, median of %d rounds, each "
             "round running both once per K, in turn first (load average, 1 min, %.2f before and %.2f after)." % (
                 EXPORT_FORUM, EXPORT_FORUM, FIND_RUNS, load_before[0], load_after[0]), "",
             "| K (pages asked) | find | export --to K | find / export | median of the ratios within a round |",
             "|---:|---:|---:|---:|---:|"]
    checks = []
    for page in FIND_PAGES:
        find = statistics.median(samples[(page, "find")])
        export = statistics.median(samples[(page, "export")])
        pairwise = statistics.median([a / b for a, b in zip(samples[(page, "find")], samples[(page, "export")])])
        lines.append("| %d | %s | %s | %.2fx | %.2fx |" % (page, ms(find), ms(export), find / export, pairwise))
        checks.append(("find: at most %.2fx the export of the same pages (K = %d; median ratio within a round)" % (
            FIND_MAX_RATIO, page), "%.2fx" % pairwise, pairwise <= FIND_MAX_RATIO))
    last = FIND_PAGES[-1]
    lines += ["", "Both walk the pages through the same code (`walk/page_walk.h`); find compares each row's name "
              "with the names wanted where the export writes the row out. Summary lines of the last timed runs "
              "(K = %d):" % last, "",
              "- `%s`" % summaries[(last, "find")], "- `%s`" % summaries[(last, "export")]]
    return lines, checks


def replace_find_section(path, lines, checks):
    """Writes the find section and its target rows into an existing report, leaving the rest."""
    replace_sections(path, [lines], checks, ["find"])


# Track: today's snapshot against the export of the same pages

TRACK_RUNS = 21
TRACK_MAX_RATIO = 1.05


def track_section(build):
    """`track` of a 200-page forum into a folder holding last week's snapshot (the daily case: the
    snapshot, then what changed since the one before), against `export` of the same pages."""
    cli = os.path.join(build, "cli", "korvel-ranvik-cli")
    load_before = os.getloadavg()
    with sample_server_run(build) as (env, work, out, fresh):
        folder = os.path.join(work, "tracked")
        forum_folder = os.path.join(folder, EXPORT_FORUM)
        subprocess.run([cli, "track", EXPORT_FORUM, "--dir", folder, "--delay", "0", "--quiet"], env=env, check=True)
        today = [name for name in os.listdir(forum_folder) if name.endswith(".csv")][0]
        os.rename(os.path.join(forum_folder, today), os.path.join(forum_folder, "2000-01-03.csv"))

        def fresh_day():
            if os.path.exists(os.path.join(forum_folder, today)):
                os.remove(os.path.join(forum_folder, today))

        commands = [("track", [cli, "track", EXPORT_FORUM, "--dir", folder, "--delay", "0"], fresh_day),
                    ("export", [cli, "export", EXPORT_FORUM, "--delay", "0", "-o", out], fresh)]
        samples = {"track": [], "export": []}
        for round_number in range(TRACK_RUNS):
            # Every other round the other one first, so that neither always follows the other.
            for kind, command, before in (commands if round_number % 2 == 0 else commands[::-1]):
                seconds, _ = timed(command, env, before)
                samples[kind].append(seconds)
        same = open(os.path.join(forum_folder, today), "rb").read() == open(out, "rb").read()
    load_after = os.getloadavg()
    track = statistics.median(samples["track"])
    export = statistics.median(samples["export"])
    pairwise = statistics.median([a / b for a, b in zip(samples["track"], samples["export"])])
    ms = lambda seconds: "%.1f ms" % (seconds * 1000)
    lines = ["## Track", "",
             "Measured on %s by `%s` (a Release build, `%s`)." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), RUN_COMMAND, os.path.relpath(build, ROOT)), "",
             "`korvel-ranvik-cli track %s --dir DIR --delay 0` (%d pages; DIR holding last week's snapshot, so that "
             "each run takes the snapshot, renames it into place and reports what changed since) against "
             "`korvel-ranvik-cli export %s --delay 0 -o FILE` of the same pages, against the sample server on "
             "127.0.0.1; wall clock of the whole process, median of %d rounds, each running both, in turn first "
             "(load average, 1 min, %.2f before and %.2f after). The snapshot and the export are the same bytes: "
             "%s." % (EXPORT_FORUM, EXPORT_PAGES, EXPORT_FORUM, TRACK_RUNS, load_before[0], load_after[0],
                      "yes" if same else "NO"), "",
             "| | whole process |", "|---|---:|",
             "| track (snapshot, sync, rename, change report) | %s |" % ms(track),
             "| export of the same pages | %s |" % ms(export), "",
             "track / export: %.3fx (ratio of the medians), %.3fx (median of the ratios within a round)." % (
                 track / export, pairwise)]
    checks = [("track: at most %.2fx the export of the same pages (median ratio within a round)" % TRACK_MAX_RATIO,
               "%.3fx" % pairwise, pairwise <= TRACK_MAX_RATIO and same)]
    return lines, checks


# Diff and summary of exports, against pandas

# Two exports of one forum a week apart (bench/export_pair.cpp); bench/run uses 200,000 members each
# and several rounds, the smoke test (ctest -R bench_report_exports) a few thousand and one round.
PAIR_MEMBERS = 200_000
PAIR_ROUNDS = 5
DIFF_MIN_PEER_RATIO = 5.0
DIFF_MAX_BYTES_PER_MEMBER = 200
SUMMARY_MIN_PEER_RATIO = 5.0


# How the figures were asked for, for the sections' first line.
RUN_COMMAND = "bench/run"


def set_pair_size(members, rounds):
    global PAIR_MEMBERS, PAIR_ROUNDS
    PAIR_MEMBERS, PAIR_ROUNDS = members, rounds


def run_to_file(command, env, out_path):
    """Wall-clock seconds of one run of `command`, start to end, its stdout written to `out_path`
    (the peers write their file themselves), and its stderr."""
    with open(out_path, "wb") as out:
        start = time.monotonic()
        done = subprocess.run(command, env=env, stdout=out, stderr=subprocess.PIPE, text=True)
        seconds = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError("%s failed (status %d): %s" % (" ".join(command), done.returncode, done.stderr))
    return seconds, done.stderr


def csv_records(path):
    import csv
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def same_records(ours_path, peer_path):
    """'the same N records' or where the two CSV files first differ."""
    ours, peer = csv_records(ours_path), csv_records(peer_path)
    if ours == peer:
        return True, "the same {:,} records".format(len(ours) - 1)
    for i, (a, b) in enumerate(zip(ours, peer)):
        if a != b:
            return False, "record %d differs: ours %s, the peer's %s" % (i, a, b)
    return False, "ours has %d records, the peer's %d" % (len(ours) - 1, len(peer) - 1)


def make_pair(build, work, members):
    """Writes the two exports; returns their paths and the generator's counts."""
    old, new = os.path.join(work, "old.csv"), os.path.join(work, "new.csv")
    out = subprocess.run([os.path.join(build, "bench", "kr_export_pair"), str(members), old, new], check=True,
                         capture_output=True, text=True).stdout
    counts = {key: value for key, value in (line.split(" ", 1) for line in out.strip().splitlines())}
    empty_old, empty_new = os.path.join(work, "empty_old.csv"), os.path.join(work, "empty_new.csv")
    for path in (empty_old, empty_new):
        with open(path, "w", encoding="utf-8") as f:
            f.write("forum,page,rank,name,level,experience,rank_change\n")
    return old, new, empty_old, empty_new, counts


def side_by_side(commands, env, rounds):
    """Each round runs every command once, in turn, so that all see the same load: the seconds of
    each command's runs, and of a peer's runs after its import of pandas (its "after_import" line)."""
    samples = {name: [] for name in commands}
    for _ in range(rounds):
        for name, (command, out_path) in commands.items():
            seconds, err = run_to_file(command, env, out_path)
            samples[name].append(seconds)
            for line in err.splitlines():
                if line.startswith("after_import ") or line.startswith("after_start "):
                    samples.setdefault(name + "_after_import", []).append(float(line.split()[1]))
    return samples


def memory(command, empty_command, env, members):
    """Peak RSS (KiB) of a run on the exports and of the same run on two empty exports, and the bytes
    per member of each figure: (peak, empty, gross bytes/member, net bytes/member)."""
    peak, _ = peak_rss_kib(command, env)
    empty, _ = peak_rss_kib(empty_command, env)
    return peak, empty, peak * 1024 / members, (peak - empty) * 1024 / members


def time_rows(samples, names):
    rows = []
    for name, label in names:
        values = samples[name]
        rows.append("| %s | %.3f s | %.3f s | %.3f s |" % (label, min(values), statistics.median(values), max(values)))
    return rows


def exports_section(build, what):
    """The diff or the summary section: ours against the pandas peer on the same files."""
    cli = os.path.join(build, "cli", "korvel-ranvik-cli")
    env = clean_environment()
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory() as work:
        old, new, empty_old, empty_new, counts = make_pair(build, work, PAIR_MEMBERS)
        ours_out, peer_out = os.path.join(work, "ours.csv"), os.path.join(work, "peer.csv")
        if what == "diff":
            ours = [cli, "diff", old, new, "--format", "csv"]
            ours_text = [cli, "diff", old, new]
            ours_empty = [cli, "diff", empty_old, empty_new, "--format", "csv"]
            peer = [PEER_PYTHON, os.path.join(HERE, "diff_peer.py"), old, new, peer_out]
            peer_empty = [PEER_PYTHON, os.path.join(HERE, "diff_peer.py"), empty_old, empty_new,
                          os.path.join(work, "peer_empty.csv")]
        else:
            ours = [cli, "summary", new, "--format", "csv"]
            ours_text = [cli, "summary", new]
            ours_empty = [cli, "summary", empty_new, "--format", "csv"]
            peer = [PEER_PYTHON, os.path.join(HERE, "summary_peer.py"), new, peer_out]
            peer_empty = [PEER_PYTHON, os.path.join(HERE, "summary_peer.py"), empty_new,
                          os.path.join(work, "peer_empty.csv")]
        samples = side_by_side({"ours": (ours, ours_out), "ours_text": (ours_text, os.path.join(work, "ours.txt")),
                                "peer": (peer, os.devnull)}, env, PAIR_ROUNDS)
        same, agreement = same_records(ours_out, peer_out)
        extra = ""
        if what == "summary":
            # The figures of the text report against the peer's (nearest rank, numpy's inverted_cdf).
            run_to_file([cli, "summary", new], env, os.path.join(work, "ours.txt"))
            text = open(os.path.join(work, "ours.txt"), encoding="utf-8").read()
            _, peer_err = run_to_file(peer, env, os.devnull)
            theirs = dict(line.split(" ", 1) for line in peer_err.strip().splitlines())
            mine = {}
            for key, label in (("median", "median"), ("percentile_90", "90th percentile"), ("maximum", "maximum")):
                line = next(l for l in text.splitlines() if l.strip().startswith(label))
                mine[key] = line.split()[-1].replace(",", "")
            figures_agree = all(mine[key] == theirs[key] for key in mine)
            extra = ("Experience figures of the text report: median %s, 90th percentile %s, maximum %s; the peer's "
                     "(numpy, `method=\"inverted_cdf\"`, the nearest rank): %s, %s, %s (%s)." % (
                         mine["median"], mine["percentile_90"], mine["maximum"], theirs["median"],
                         theirs["percentile_90"], theirs["maximum"], "the same" if figures_agree else "**different**"))
        ours_memory = memory(ours, ours_empty, env, PAIR_MEMBERS)
        peer_memory = memory(peer, peer_empty, env, PAIR_MEMBERS)
    load_after = os.getloadavg()

    median = {name: statistics.median(values) for name, values in samples.items()}
    ratio = median["peer"] / median["ours"]
    ratio_after_import = median["peer_after_import"] / median["ours"]
    pairwise = statistics.median([p / o for o, p in zip(samples["ours"], samples["peer"])])
    if what == "diff":
        title = "## Diff of two exports"
        ours_label = "`korvel-ranvik-cli diff OLD NEW --format csv`"
        peer_label = "pandas: `read_csv` both, `merge` on the name (`how=\"outer\"`), `to_csv` (bench/diff_peer.py)"
        job = ("two CSV exports of one forum a week apart, %s members each (bench/export_pair.cpp, seeded: %s "
               "left, %s joined, %s climbed, %s fell, %s level-ups), every member of either written as one "
               "record" % ("{:,}".format(PAIR_MEMBERS), counts["left"], counts["joined"], counts["climbed"],
                           counts["fell"], counts["level_ups"]))
        per = "%s, the members of one export (the two files hold twice as many rows)" % "{:,}".format(PAIR_MEMBERS)
    else:
        title = "## Summary of an export"
        ours_label = "`korvel-ranvik-cli summary NEW --format csv`"
        peer_label = ("pandas: `read_csv`, `groupby('level').size()`, the percentiles with numpy and "
                      "`nlargest(10)` (bench/summary_peer.py)")
        job = ("the newer export of the pair, %s members (bench/export_pair.cpp, seeded), one record per level"
               % "{:,}".format(PAIR_MEMBERS))
        per = "%s, the export's members" % "{:,}".format(PAIR_MEMBERS)
    lines = [title, "",
             "Measured on %s by `%s` (Release build, `%s`); load average, 1 min, %.2f before and %.2f after." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), RUN_COMMAND, os.path.relpath(build, ROOT),
                 load_before[0], load_after[0]), "",
             "The job: %s. Wall clock of the whole process, start to end (the peer's includes starting Python and "
             "importing pandas, as a user running it pays), %d round%s, each running ours and then the peer. "
             "Peak RSS from GNU time (`%%M`) of one more run of each; the empty run is the same command on "
             "exports holding only the header; bytes per member divide by %s." % (
                 job, PAIR_ROUNDS, "" if PAIR_ROUNDS == 1 else "s", per), "",
             "| | fastest | median | slowest |", "|---|---:|---:|---:|"]
    lines += time_rows(samples, (("ours", ours_label), ("ours_text", ours_label.replace(" --format csv", "") +
                                                          " (the text report)"),
                                 ("peer", peer_label), ("peer_after_import", "the same peer, after `import pandas`")))
    lines += ["", "Ours against the peer: %.1fx (ratio of the medians; median of the ratios within a round %.1fx); "
              "%.1fx against the peer's time after its import of pandas (its own clock, from just after the import "
              "to its end). Output: %s." % (ratio, pairwise, ratio_after_import, agreement), ""]
    if extra:
        lines += [extra, ""]
    lines += ["| | peak RSS | empty run | bytes per member, whole peak | bytes per member, beyond the empty run |",
              "|---|---:|---:|---:|---:|"]
    for label, (peak, empty, gross, net) in ((ours_label, ours_memory), (peer_label, peer_memory)):
        lines.append("| %s | %.1f MiB | %.1f MiB | %.0f | %.0f |" % (label, peak / 1024, empty / 1024, gross, net))
    checks = []
    target = DIFF_MIN_PEER_RATIO if what == "diff" else SUMMARY_MIN_PEER_RATIO
    checks.append(("%s: at least %.0fx faster than pandas (%s members)" % (what, target, "{:,}".format(PAIR_MEMBERS)),
                   "%.1fx" % ratio, ratio >= target))
    if what == "diff":
        checks.append(("diff memory: at most %d bytes per member, whole peak RSS / %s (beyond an empty run: %.0f)" % (
            DIFF_MAX_BYTES_PER_MEMBER, "{:,}".format(PAIR_MEMBERS), ours_memory[3]),
            "%.0f bytes" % ours_memory[2], ours_memory[2] <= DIFF_MAX_BYTES_PER_MEMBER))
    checks.append(("%s: the same records as the pandas peer" % what, agreement.split(":")[0], same))
    return lines, checks


def diff_section(build):
    return exports_section(build, "diff")


def summary_section(build):
    return exports_section(build, "summary")


# ---------------------------------------------------------------------------------------------
# Against DuckDB: diff of two large exports, and a forum's history

DUCKDB_DIR = os.path.join(HERE, "duckdb")
DUCKDB_DIFF_MEMBERS = 1_000_000
HISTORY_MEMBERS = 100_000
HISTORY_WEEKS = 52
DUCKDB_ROUNDS = 5
DUCKDB_DIFF_MIN_RATIO = 3.0
HISTORY_MIN_RATIO = 2.0
HISTORY_MAX_PEAK_KIB = 200 * 1024


def set_duckdb_size(diff_members, history_members, weeks, rounds):
    global DUCKDB_DIFF_MEMBERS, HISTORY_MEMBERS, HISTORY_WEEKS, DUCKDB_ROUNDS
    DUCKDB_DIFF_MEMBERS, HISTORY_MEMBERS, HISTORY_WEEKS, DUCKDB_ROUNDS = diff_members, history_members, weeks, rounds


def ensure_duckdb():
    """DuckDB's Node.js binding in bench/duckdb/node_modules (gitignored), installed by npm from the
    package.json beside it when it is not there yet; the version it runs."""
    package = os.path.join(DUCKDB_DIR, "node_modules", "@duckdb", "node-api", "package.json")
    if not os.path.exists(package):
        done = subprocess.run(["npm", "install", "--no-audit", "--no-fund"], cwd=DUCKDB_DIR, capture_output=True,
                              text=True)
        if done.returncode != 0 or not os.path.exists(package):
            raise RuntimeError("cannot install @duckdb/node-api in %s: %s" % (DUCKDB_DIR, done.stderr.strip()))
    return json.load(open(package, encoding="utf-8"))["version"]


def duckdb_section(build):
    """diff of two exports of 1,000,000 members and history over 52 weekly snapshots of 100,000
    members, each against DuckDB (bench/duckdb/peer.mjs) on the same files."""
    version = ensure_duckdb()
    cli = os.path.join(build, "cli", "korvel-ranvik-cli")
    peer_script = os.path.join(DUCKDB_DIR, "peer.mjs")
    env = clean_environment()
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory() as work:
        old, new, _, _, counts = make_pair(build, work, DUCKDB_DIFF_MEMBERS)
        folder = os.path.join(work, "forum")
        os.mkdir(folder)
        series = subprocess.run([os.path.join(build, "bench", "kr_snapshot_series"), str(HISTORY_MEMBERS),
                                 str(HISTORY_WEEKS), folder], check=True, capture_output=True, text=True).stdout
        series_counts = dict(line.rsplit(" ", 1) for line in series.strip().splitlines()
                             if not line.startswith("week "))
        series_bytes = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
        out = {name: os.path.join(work, name + ".csv") for name in ("diff", "diff_peer", "history", "history_peer")}
        diff_ours = [cli, "diff", old, new, "--format", "csv"]
        diff_peer = ["node", peer_script, "diff", old, new, out["diff_peer"]]
        history_ours = [cli, "history", folder, "--format", "csv"]
        history_peer = ["node", peer_script, "history", folder, out["history_peer"]]
        samples = side_by_side({"diff": (diff_ours, out["diff"]), "diff_peer": (diff_peer, os.devnull),
                                "history": (history_ours, out["history"]),
                                "history_peer": (history_peer, os.devnull)}, env, DUCKDB_ROUNDS)
        diff_same, diff_agreement = same_records(out["diff"], out["diff_peer"])
        history_same, history_agreement = same_records(out["history"], out["history_peer"])
        rss = {"diff": peak_rss_kib(diff_ours, env)[0], "diff_peer": peak_rss_kib(diff_peer, env)[0],
               "history": peak_rss_kib(history_ours, env)[0], "history_peer": peak_rss_kib(history_peer, env)[0]}
    load_after = os.getloadavg()
    median = {name: statistics.median(values) for name, values in samples.items()}
    diff_ratio = median["diff_peer"] / median["diff"]
    history_ratio = median["history_peer"] / median["history"]
    pairwise = {what: statistics.median([p / o for o, p in zip(samples[what], samples[what + "_peer"])])
                for what in ("diff", "history")}
    diff_label = "`korvel-ranvik-cli diff OLD NEW --format csv`"
    diff_peer_label = "DuckDB: `read_csv` both, `FULL OUTER JOIN` on the name, `COPY ... TO` (bench/duckdb/peer.mjs diff)"
    history_label = "`korvel-ranvik-cli history FOLDER --format csv`"
    history_peer_label = ("DuckDB: one `read_csv` of the %d files, counts and `quantile_disc` per snapshot, joined "
                          "and left by joins of consecutive snapshots, `COPY ... TO` (bench/duckdb/peer.mjs history)"
                          % HISTORY_WEEKS)
    lines = ["## Against DuckDB: diff of two large exports, and a forum's history", "",
             "Measured on %s by `%s` (Release build, `%s`); DuckDB %s through its Node.js binding "
             "(`@duckdb/node-api`, node %s); load average, 1 min, %.2f before and %.2f after." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), RUN_COMMAND, os.path.relpath(build, ROOT),
                 version, subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip(),
                 load_before[0], load_after[0]), "",
             "The jobs: **diff**, two CSV exports of one forum a week apart, {:,} members each "
             "(bench/export_pair.cpp, seeded: {} left, {} joined), every member of either written as one "
             "record; **history**, {} weekly snapshots of a forum of about {:,} members ({:.0f} MB in all; "
             "bench/snapshot_series.cpp, seeded: {} joined and {} left over the {} weeks, ranks moving with each "
             "week's experience), one record per snapshot. Wall clock of the whole process, start to end (the "
             "peer's includes starting node and opening the database), {} round(s), each running every command "
             "once in turn; outputs written to files. Peak RSS from GNU time (`%M`) of one more run of "
             "each.".format(DUCKDB_DIFF_MEMBERS, counts["left"], counts["joined"], HISTORY_WEEKS, HISTORY_MEMBERS,
                            series_bytes / 1e6, series_counts.get("joined", "?"), series_counts.get("left", "?"),
                            HISTORY_WEEKS, DUCKDB_ROUNDS), "",
             "| | fastest | median | slowest | peak RSS |", "|---|---:|---:|---:|---:|"]
    for name, label in (("diff", diff_label), ("diff_peer", diff_peer_label), ("history", history_label),
                        ("history_peer", history_peer_label)):
        values = samples[name]
        lines.append("| %s | %.3f s | %.3f s | %.3f s | %.1f MiB |" % (
            label, min(values), statistics.median(values), max(values), rss[name] / 1024))
    lines += ["", "diff: %.1fx against DuckDB (ratio of the medians; median of the ratios within a round %.1fx); "
              "%.1fx against its time after the database is open. Output: %s." % (
                  diff_ratio, pairwise["diff"], median["diff_peer_after_import"] / median["diff"], diff_agreement),
              "", "history: %.1fx against DuckDB (median of the ratios within a round %.1fx); %.1fx against its "
              "time after the database is open. Output: %s." % (
                  history_ratio, pairwise["history"], median["history_peer_after_import"] / median["history"],
                  history_agreement)]
    checks = [
        ("duckdb: diff of two exports of %s members at least %.0fx faster than DuckDB" % (
            "{:,}".format(DUCKDB_DIFF_MEMBERS), DUCKDB_DIFF_MIN_RATIO), "%.1fx" % diff_ratio,
         diff_ratio >= DUCKDB_DIFF_MIN_RATIO),
        ("duckdb: diff, the same records as DuckDB's", diff_agreement.split(":")[0], diff_same),
        ("duckdb: history of %d snapshots of %s members at least %.0fx faster than DuckDB" % (
            HISTORY_WEEKS, "{:,}".format(HISTORY_MEMBERS), HISTORY_MIN_RATIO), "%.1fx" % history_ratio,
         history_ratio >= HISTORY_MIN_RATIO),
        ("duckdb: history peak RSS at most %d MiB" % (HISTORY_MAX_PEAK_KIB // 1024), "%.1f MiB" % (rss["history"] / 1024),
         rss["history"] <= HISTORY_MAX_PEAK_KIB),
        ("duckdb: history, the same records as DuckDB's", history_agreement.split(":")[0], history_same),
    ]
    return lines, checks


# ---------------------------------------------------------------------------------------------
# A hostile page


def hostile_section(build):
    env = clean_environment()
    env["QT_QPA_PLATFORM"] = "offscreen"
    results = {}
    for shape in ("ranks", "full"):
        runs = []
        for _ in range(HOSTILE_RUNS):
            out = subprocess.run([os.path.join(build, "bench", "kr_hostile_page_bench"), "--shape", shape],
                                 check=True, capture_output=True, text=True, env=env).stdout
            runs.append({key: value for key, value in (line.split(" ", 1) for line in out.strip().splitlines())})
        results[shape] = runs
    lines = ["## A hostile page", "",
             "A page of %s bytes (under the 16 MiB download cap) served from 127.0.0.1 and queried with a click "
             "on 查看 in the real window (offscreen), until every row is in 超级列表框1 and the list has laid "
             "out and painted; then the scroll to the last row. `ranks`: nothing but rank matches, 22 bytes "
             "each; `full`: every row with all five columns and a long member name. Peak RSS is the process's "
             "high-water mark (the page server is a separate process); the CPU time is the process's over the "
             "same span. Median of %d runs."
             % (results["ranks"][0]["page_bytes"].strip(), HOSTILE_RUNS), "",
             "| page | rows | refresh to shown | its CPU time | scroll to the last row | RSS before | peak RSS |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    medians = {}
    for shape, runs in results.items():
        m = {key: statistics.median(float(run[key]) for run in runs)
             for key in ("refresh_to_shown_ms", "refresh_to_shown_cpu_ms", "scroll_to_last_ms", "rss_before_kib",
                         "peak_rss_kib")}
        medians[shape] = m
        lines.append("| %s | %s | %.0f ms | %.0f ms | %.1f ms | %.1f MiB | %.1f MiB |" % (
            shape, runs[0]["rows"].strip(), m["refresh_to_shown_ms"], m["refresh_to_shown_cpu_ms"],
            m["scroll_to_last_ms"], m["rss_before_kib"] / 1024,
            m["peak_rss_kib"] / 1024))
    checks = []
    for shape, m in medians.items():
        checks.append(("hostile page (%s): refresh to shown at most %.0f s" % (shape, HOSTILE_MAX_SHOWN_MS / 1000),
                       "%.0f ms" % m["refresh_to_shown_ms"], m["refresh_to_shown_ms"] <= HOSTILE_MAX_SHOWN_MS))
        checks.append(("hostile page (%s): peak RSS under %d MiB" % (shape, HOSTILE_MAX_PEAK_KIB // 1024),
                       "%.1f MiB" % (m["peak_rss_kib"] / 1024), m["peak_rss_kib"] < HOSTILE_MAX_PEAK_KIB))
    return lines, checks


# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# The report page against history on the same snapshots

# A season of weekly snapshots of one forum (bench/snapshot_series.cpp): bench/run uses 52 weeks of
# 100,000 members and several rounds, the smoke test (ctest -R bench_report_report) a few weeks of a
# few thousand members and one round.
REPORT_MEMBERS = 100_000
REPORT_WEEKS = 52
REPORT_ROUNDS = 5
# The report reads what history reads and draws it: it may take at most this times history's time
# (the median of the ratios within a round), and its page must stay under a megabyte.
REPORT_MAX_RATIO = 1.20
REPORT_MAX_BYTES = 1_000_000


def set_report_size(members, weeks, rounds):
    global REPORT_MEMBERS, REPORT_WEEKS, REPORT_ROUNDS
    REPORT_MEMBERS, REPORT_WEEKS, REPORT_ROUNDS = members, weeks, rounds


def report_section(build):
    cli = os.path.join(build, "cli", "korvel-ranvik-cli")
    env = clean_environment()
    load_before = os.getloadavg()
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "forum")
        os.mkdir(folder)
        subprocess.run([os.path.join(build, "bench", "kr_snapshot_series"), str(REPORT_MEMBERS), str(REPORT_WEEKS),
                        folder], check=True, capture_output=True, text=True)
        page = os.path.join(work, "report.html")
        history = [cli, "history", folder]
        report = [cli, "report", folder, "-o", page]
        samples = {"history": [], "report": []}
        ratios = []
        # Each round runs both, in turn, so that both see the same load.
        for _ in range(REPORT_ROUNDS):
            history_seconds, _ = timed(history, env)
            report_seconds, _ = timed(report, env)
            samples["history"].append(history_seconds)
            samples["report"].append(report_seconds)
            ratios.append(report_seconds / history_seconds)
        page_bytes = os.path.getsize(page)
        history_rss, _ = peak_rss_kib(history, env)
        report_rss, _ = peak_rss_kib(report, env)
        folder_bytes = sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))
    load_after = os.getloadavg()
    ratio = statistics.median(ratios)
    lines = ["## The report page against history", "",
             "Measured on %s by `%s` (Release build), apart from the other sections; load average (1 min) "
             "before and after: %.2f, %.2f." % (datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), RUN_COMMAND,
                                                 load_before[0], load_after[0]), "",
             "%d weekly snapshots of a forum of %s members (`kr_snapshot_series %d %d FOLDER`, %.0f MB of CSV), "
             "read by `history FOLDER` (its text report on stdout, discarded) and drawn by "
             "`report FOLDER -o report.html`, %d rounds, each running both in turn." % (
                 REPORT_WEEKS, "{:,}".format(REPORT_MEMBERS), REPORT_MEMBERS, REPORT_WEEKS, folder_bytes / 1e6,
                 REPORT_ROUNDS), "",
             "| command | fastest | median | slowest |", "|---|---|---|---|"]
    lines += time_rows(samples, [("history", "`korvel-ranvik-cli history FOLDER`"),
                                 ("report", "`korvel-ranvik-cli report FOLDER -o report.html`")])
    lines += ["", "| | history | report |", "|---|---|---|",
              "| peak RSS | %.1f MB | %.1f MB |" % (history_rss / 1024, report_rss / 1024),
              "", "The page: %s bytes (%.0f KB)." % ("{:,}".format(page_bytes), page_bytes / 1024)]
    checks = [("report: at most history's time + 20 %",
               "%.2f x history (median of the rounds' ratios)" % ratio, ratio <= REPORT_MAX_RATIO),
              ("report: page under 1 MB", "{:,} bytes".format(page_bytes), page_bytes < REPORT_MAX_BYTES)]
    return lines, checks


# ---------------------------------------------------------------------------------------------
# A year of daily snapshots, kept as track keeps them

# 365 daily snapshots of a forum of 100,000 members (bench/snapshot_series.cpp --daily --track): the
# folder's record holds each snapshot's figures, and every snapshot but the newest is compressed at
# track's level. Made once into the build folder (a few minutes: level 19 is slow) and kept for the
# next run with the same arguments.
YEAR_MEMBERS = 100_000
YEAR_DAYS = 365
YEAR_ROUNDS = 7
YEAR_DUCKDB_ROUNDS = 3
# history without the record reads and decompresses every file: its rounds, and how many of the
# year's first days it reads (0: all of them).
YEAR_UNRECORDED_ROUNDS = 3
YEAR_UNRECORDED_DAYS = 0
YEAR_HISTORY_MAX_S = 0.1
YEAR_HISTORY_MAX_PEAK_BYTES = 100_000_000
YEAR_DUCKDB_MIN_RATIO = 50.0
YEAR_REPORT_MAX_S = 0.5
YEAR_MAX_SIZE_SHARE = 0.2  # of the plain CSV's bytes
YEAR_COMPRESSED_MAX_RATIO = 1.3


def set_year_size(members, days, rounds, unrecorded_days):
    global YEAR_MEMBERS, YEAR_DAYS, YEAR_ROUNDS, YEAR_DUCKDB_ROUNDS, YEAR_UNRECORDED_ROUNDS, YEAR_UNRECORDED_DAYS
    YEAR_MEMBERS, YEAR_DAYS, YEAR_UNRECORDED_DAYS = members, days, unrecorded_days
    YEAR_ROUNDS = YEAR_DUCKDB_ROUNDS = YEAR_UNRECORDED_ROUNDS = rounds


def year_folders(build):
    """The year's two folders in the build folder: `tracked`, kept as track keeps it, and `plain`, the
    same snapshots (the generator writes the same bytes for the same arguments) uncompressed and
    without a record; and the generator's figures of the tracked one. Made again unless a finished
    run with the same arguments left them."""
    base = os.path.join(build, "bench", "year-%dx%d" % (YEAR_MEMBERS, YEAR_DAYS))
    finished = os.path.join(base, "generated.json")
    arguments = [str(YEAR_MEMBERS), str(YEAR_DAYS), "--daily"]
    if os.path.exists(finished):
        kept = json.load(open(finished, encoding="utf-8"))
        if kept["arguments"] == arguments:
            return base, kept["figures"]
    shutil.rmtree(base, ignore_errors=True)
    figures = {}
    for name, extra in (("plain", []), ("tracked", ["--track"])):
        folder = os.path.join(base, name)
        os.makedirs(folder)
        out = subprocess.run([os.path.join(build, "bench", "kr_snapshot_series")] + arguments[:2] + [folder] +
                             arguments[2:] + extra, check=True, capture_output=True, text=True).stdout
        figures[name] = dict(line.rsplit(" ", 1) for line in out.splitlines() if not line.startswith("day "))
        figures[name]["last_members"] = out.split("\njoined ")[0].split()[-1]
    # Written last, so that a run broken off while generating is made again.
    with open(finished, "w", encoding="utf-8") as out:
        json.dump({"arguments": arguments, "figures": figures["tracked"]}, out)
    return base, figures["tracked"]


def snapshot_names(folder):
    return sorted(name for name in os.listdir(folder) if name[:1].isdigit())


def linked_folder(path, source, names):
    """A folder holding `names` of `source` as hard links: the same files, without the record."""
    os.mkdir(path)
    for name in names:
        os.link(os.path.join(source, name), os.path.join(path, name))
    return path


def in_turn(commands, env, rounds):
    """Each round runs every command once, in turn: the seconds of each command's runs."""
    samples = {name: [] for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            samples[name].append(timed(command, env)[0])
    return samples


def paired_ratio(samples, slower, faster):
    return statistics.median([a / b for a, b in zip(samples[slower], samples[faster])])


def year_measure(build, base, work):
    """Every figure of the year section, measured on the folders under `base`."""
    cli = os.path.join(build, "cli", "korvel-ranvik-cli")
    env = clean_environment()
    tracked, plain = os.path.join(base, "tracked"), os.path.join(base, "plain")
    tracked_names, plain_names = snapshot_names(tracked), snapshot_names(plain)
    days = YEAR_UNRECORDED_DAYS or len(tracked_names)
    # The same snapshots without the record, as kept (decompressed when read) and all plain; and a
    # folder of two compressed snapshots (the two before the newest) beside the same two plain.
    unrecorded = linked_folder(os.path.join(work, "unrecorded"), tracked, tracked_names[:days])
    unrecorded_plain = linked_folder(os.path.join(work, "unrecorded_plain"), plain, plain_names[:days])
    pair = linked_folder(os.path.join(work, "pair"), tracked, tracked_names[-3:-1])
    pair_plain = linked_folder(os.path.join(work, "pair_plain"), plain, plain_names[-3:-1])
    page = os.path.join(work, "page.html")
    m = {"days": days, "page": page}
    commands = {"history": [cli, "history", tracked], "report": [cli, "report", tracked, "-o", page],
                "diff": [cli, "diff", pair], "diff_plain": [cli, "diff", pair_plain]}
    m["samples"] = in_turn(commands, env, YEAR_ROUNDS)
    m["samples"].update(in_turn({"unrecorded": [cli, "history", unrecorded],
                                 "unrecorded_plain": [cli, "history", unrecorded_plain]}, env, YEAR_UNRECORDED_ROUNDS))
    out = {name: os.path.join(work, name + ".csv") for name in ("ours", "peer")}
    peer = ["node", os.path.join(DUCKDB_DIR, "peer.mjs"), "history", tracked, out["peer"]]
    m["samples"].update(side_by_side({"history_csv": ([cli, "history", tracked, "--format", "csv"], out["ours"]),
                                      "peer": (peer, os.devnull)}, env, YEAR_DUCKDB_ROUNDS))
    m["same"], m["agreement"] = same_records(out["ours"], out["peer"])
    m["rss"] = {name: peak_rss_kib(command, env)[0] for name, command in (
        ("history", commands["history"]), ("report", commands["report"]), ("peer", peer),
        ("unrecorded", [cli, "history", unrecorded]), ("unrecorded_plain", [cli, "history", unrecorded_plain]))}
    m["folder_bytes"] = sum(os.path.getsize(os.path.join(tracked, name)) for name in os.listdir(tracked))
    m["record_bytes"] = os.path.getsize(os.path.join(tracked, "record.jsonl"))
    m["newest_same"] = open(os.path.join(tracked, tracked_names[-1]), "rb").read() == \
        open(os.path.join(plain, plain_names[-1]), "rb").read()
    m["page_bytes"] = os.path.getsize(page)
    return m


def year_section(build):
    """history, report and diff of a year of daily snapshots of 100,000 members kept as track keeps
    them, history against DuckDB on the same files, and the compressed files against plain ones."""
    version = ensure_duckdb()
    load_before = os.getloadavg()
    base, generated = year_folders(build)
    with tempfile.TemporaryDirectory(dir=base) as work:
        m = year_measure(build, base, work)
    load_after = os.getloadavg()
    s = m["samples"]
    median = {name: statistics.median(values) for name, values in s.items()}
    plain_bytes = int(generated["plain_bytes"])
    share = m["folder_bytes"] / plain_bytes
    duckdb_ratio = median["peer"] / median["history_csv"]
    unrecorded_ratio = paired_ratio(s, "unrecorded", "unrecorded_plain")
    diff_ratio = paired_ratio(s, "diff", "diff_plain")
    lines = year_lines(version, load_before, load_after, generated, m, median)
    lines += ["", "DuckDB / history: %.0fx (ratio of the medians; median of the ratios within a round %.0fx; "
              "%.0fx against DuckDB's time after the database is open). Output: %s." % (
                  duckdb_ratio, paired_ratio(s, "peer", "history_csv"),
                  median["peer_after_import"] / median["history_csv"], m["agreement"]),
              "", "Without the record, kept / all plain: %.2fx; diff, two compressed / two plain: %.2fx (medians "
              "of the ratios within a round)." % (unrecorded_ratio, diff_ratio)]
    checks = [
        ("year: history of %d daily snapshots (from the record) at most %.1f s" % (YEAR_DAYS, YEAR_HISTORY_MAX_S),
         "%.3f s" % median["history"], median["history"] <= YEAR_HISTORY_MAX_S),
        ("year: history peak RSS at most %.0f MB" % (YEAR_HISTORY_MAX_PEAK_BYTES / 1e6),
         "%.1f MB" % (m["rss"]["history"] * 1024 / 1e6), m["rss"]["history"] * 1024 <= YEAR_HISTORY_MAX_PEAK_BYTES),
        ("year: history at least %.0fx faster than DuckDB on the same files" % YEAR_DUCKDB_MIN_RATIO,
         "%.0fx" % duckdb_ratio, duckdb_ratio >= YEAR_DUCKDB_MIN_RATIO),
        ("year: history, the same records as DuckDB's", m["agreement"].split(":")[0], m["same"]),
        ("year: report FOLDER -o page.html at most %.1f s" % YEAR_REPORT_MAX_S, "%.3f s" % median["report"],
         median["report"] <= YEAR_REPORT_MAX_S),
        ("year: the folder at most a fifth of the plain CSV's bytes", "%.3f (%.0f MB of %.0f MB)" % (
            share, m["folder_bytes"] / 1e6, plain_bytes / 1e6), share <= YEAR_MAX_SIZE_SHARE),
        ("year: history without the record (every file read, decompressing) within %.1fx of the same snapshots "
         "plain" % YEAR_COMPRESSED_MAX_RATIO, "%.2fx (%d snapshots)" % (unrecorded_ratio, m["days"]),
         unrecorded_ratio <= YEAR_COMPRESSED_MAX_RATIO),
        ("year: diff DIR of two compressed snapshots within %.1fx of the same two plain" % YEAR_COMPRESSED_MAX_RATIO,
         "%.2fx" % diff_ratio, diff_ratio <= YEAR_COMPRESSED_MAX_RATIO)]
    return lines, checks


def year_lines(version, load_before, load_after, generated, m, median):
    """The year section's text and its table of times."""
    s, rss = m["samples"], m["rss"]
    which = "the %d snapshots" % m["days"] if m["days"] == YEAR_DAYS else "the first %d days" % m["days"]
    lines = ["## A year of daily snapshots", "",
             "Measured on %s by `%s` (Release build); DuckDB %s through its Node.js binding (node %s); load "
             "average, 1 min, %.2f before and %.2f after." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), RUN_COMMAND, version,
                 subprocess.run(["node", "--version"], capture_output=True, text=True).stdout.strip(),
                 load_before[0], load_after[0]), "",
             "The folder: {} daily snapshots of a forum of {:,} members ({:,} on the last day; "
             "`kr_snapshot_series {} {} FOLDER --daily --track`: {} joined and {} left over the {} days), kept as "
             "`track` keeps them: `record.jsonl` ({:,} bytes) with each snapshot's figures, every snapshot but the "
             "newest compressed (zstd level 19, `DATE.csv.zst`). {:.1f} MB of CSV in all, {:.1f} MB on disk. Beside "
             "it the same snapshots plain, without a record (the generator again without `--track`; the newest "
             "files byte for byte the same: {}).".format(
                 YEAR_DAYS, YEAR_MEMBERS, int(generated["last_members"]), YEAR_MEMBERS, YEAR_DAYS,
                 generated["joined"], generated["left"], YEAR_DAYS, m["record_bytes"], int(generated["plain_bytes"]) / 1e6,
                 m["folder_bytes"] / 1e6, "yes" if m["newest_same"] else "NO"), "",
             "Wall clock of the whole process, start to end; each round runs every command of its group once, in "
             "turn: history, report and the two diffs %d round(s); history without the record %d round(s), on %s; "
             "history against DuckDB %d round(s) (outputs written to files, then compared). Peak RSS from GNU time "
             "(`%%M`) of one more run. The diffs compare the two snapshots before the newest, in a folder of their "
             "own: compressed as kept, and plain." % (
                 YEAR_ROUNDS, YEAR_UNRECORDED_ROUNDS, which, YEAR_DUCKDB_ROUNDS), "",
             "| | fastest | median | slowest | peak RSS |", "|---|---:|---:|---:|---:|"]
    for name, label in (
            ("history", "`korvel-ranvik-cli history FOLDER` (the record's figures, no file read)"),
            ("history_csv", "`korvel-ranvik-cli history FOLDER --format csv`"),
            ("peer", "DuckDB: one `read_csv` of the %d files (zstd read by DuckDB), counts, `quantile_disc` and "
                     "joins of consecutive days (bench/duckdb/peer.mjs history)" % YEAR_DAYS),
            ("report", "`korvel-ranvik-cli report FOLDER -o page.html` (the newest two read; a page of %s bytes)"
                       % "{:,}".format(m["page_bytes"])),
            ("unrecorded", "`history` of %s without the record: every file read, decompressing" % which),
            ("unrecorded_plain", "`history` of %s, all plain" % which),
            ("diff", "`korvel-ranvik-cli diff DIR`, the two newest compressed"),
            ("diff_plain", "`korvel-ranvik-cli diff DIR`, the same two plain")):
        values = s[name]
        lines.append("| %s | %.3f s | %.3f s | %.3f s | %s |" % (
            label, min(values), median[name], max(values), "%.1f MB" % (rss[name] * 1024 / 1e6) if name in rss else ""))
    return lines


# The window's export of a whole ranking beside the command line's (bench/window_export_bench.cpp)

WINDOW_EXPORT_MEMBERS = 4000  # 200 pages
WINDOW_EXPORT_ROUNDS = 21
WINDOW_EXPORT_MAX_RATIO = 1.05
WINDOW_MAX_ANSWER_MS = 50.0


def set_window_export_size(members, rounds):
    global WINDOW_EXPORT_MEMBERS, WINDOW_EXPORT_ROUNDS
    WINDOW_EXPORT_MEMBERS, WINDOW_EXPORT_ROUNDS = members, rounds


def window_export_section(build):
    """The window's export of 200 pages from the sample server against `korvel-ranvik-cli export` of
    the same pages, and the main window's slowest answer to a key press meanwhile."""
    env = clean_environment()
    env["QT_QPA_PLATFORM"] = "offscreen"
    load_before = os.getloadavg()
    out = subprocess.run([os.path.join(build, "bench", "kr_window_export_bench"), "--members",
                          str(WINDOW_EXPORT_MEMBERS), "--rounds", str(WINDOW_EXPORT_ROUNDS)],
                         env=env, check=True, capture_output=True, text=True).stdout
    load_after = os.getloadavg()
    figures = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
    number = lambda name: float(figures[name])
    same = figures.get("same_bytes") == "yes"
    lines = ["## The window's export beside the command line's", "",
             "Measured on %s by `%s` (Release build; `QT_QPA_PLATFORM=offscreen %s/bench/kr_window_export_bench "
             "--members %d --rounds %d`); load average (1 min) before and after: %.2f, %.2f. The sample server on "
             "loopback, no delay between requests (`KORVEL_RANVIK_DELAY_MS=0` for both); medians of %d rounds; "
             "all the files byte for byte the same: %s." % (
                 datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), RUN_COMMAND, os.path.relpath(build, ROOT),
                 WINDOW_EXPORT_MEMBERS, WINDOW_EXPORT_ROUNDS, load_before[0], load_after[0], WINDOW_EXPORT_ROUNDS,
                 "yes" if same else "NO"), "",
             "| figure | |", "|---|---:|",
             "| command line, %s pages: the whole process, start to exit | %.3f s |" % (
                 figures["pages"], number("cli_seconds")),
             "| command line's start-up and exit alone (`--version`) | %.3f s |" % number("cli_startup_seconds"),
             "| window, %s pages: from the file chosen to the file complete and the end message painted | %.3f s |" % (
                 figures["pages"], number("window_seconds")),
             "| window / command line | %.2f |" % number("window_over_cli"),
             "| window / command line without its start-up | %.2f |" % number("window_over_cli_without_startup"),
             "| window, %s pages, while a key is pressed every 20 ms | %.3f s |" % (
                 figures["pages"], number("window_typing_seconds")),
             "| slowest answer of the forum box to a posted key press during the window's export | %.1f ms "
             "(%s presses) |" % (number("slowest_answer_ms"), figures["answers"])]
    checks = [("window_export: within %.0f %% of the command line's export of the same pages" % (
                   (WINDOW_EXPORT_MAX_RATIO - 1) * 100),
               "%.2fx (%.2fx without the command line's start-up)" % (
                   number("window_over_cli"), number("window_over_cli_without_startup")),
               number("window_over_cli") <= WINDOW_EXPORT_MAX_RATIO and same),
              ("window_export: the main window answers a key press within %.0f ms throughout" % WINDOW_MAX_ANSWER_MS,
               "%.1f ms" % number("slowest_answer_ms"), number("slowest_answer_ms") <= WINDOW_MAX_ANSWER_MS)]
    return lines, checks


# The members per level from a few pages (levels) against the whole ranking exported and summed up

LEVELS_MEMBERS = 100_000  # 5,000 pages
LEVELS_ROUNDS = 5
# levels may ask for at most this share of the pages the export asks for.
LEVELS_MAX_REQUEST_SHARE = 0.06
DEFAULT_PACE_S = 1.0  # the default delay between two requests (KORVEL_RANVIK_DELAY_MS)


def set_levels_size(members, rounds):
    global LEVELS_MEMBERS, LEVELS_ROUNDS
    LEVELS_MEMBERS, LEVELS_ROUNDS = members, rounds


@contextlib.contextmanager
def counting_forwarder(upstream):
    """A plain HTTP server on 127.0.0.1 that hands every request on to `upstream` (HOST:PORT) and its
    answer back, counting the requests: yields its own HOST:PORT and a function that returns the
    count so far. Only the runs that count requests go through it; the timed runs do not."""
    import http.client
    import http.server
    import threading

    count = [0]
    lock = threading.Lock()
    up_host, up_port = upstream.rsplit(":", 1)

    class Forward(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            with lock:
                count[0] += 1
            connection = http.client.HTTPConnection(up_host, int(up_port), timeout=60)
            headers = {name: value for name, value in self.headers.items() if name.lower() != "host"}
            connection.request("GET", self.path, headers=headers)
            answer = connection.getresponse()
            body = answer.read()
            self.send_response(answer.status)
            for name, value in answer.getheaders():
                if name.lower() not in ("content-length", "transfer-encoding", "connection"):
                    self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            connection.close()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Forward)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "127.0.0.1:%d" % server.server_address[1], lambda: count[0]
    finally:
        server.shutdown()
        server.server_close()


def level_counts_of_summary(records):
    """{level or None: members} from summary's JSON Lines records."""
    return {record["level"]: record["members"] for record in records}


def level_counts_of_levels(record):
    """The same from levels' one JSON Lines record, the levels without members left out as summary
    leaves them out."""
    counts = {int(level): members for level, members in record["levels"].items() if members > 0}
    if record["level_other"] > 0:
        counts[None] = record["level_other"]
    return counts


def spoken_seconds(seconds):
    seconds = int(round(seconds))
    if seconds >= 3600:
        return "%d h %02d min" % (seconds // 3600, seconds % 3600 // 60)
    if seconds >= 60:
        return "%d min %02d s" % (seconds // 60, seconds % 60)
    return "%d s" % seconds


def levels_section(build):
    """`levels FORUM --delay 0` against `export FORUM --delay 0` and `summary` of what it wrote: the
    same counts, the requests each makes, and the time each takes at no pace and at the default."""
    cli = os.path.join(build, "cli", "korvel-ranvik-cli")
    forum = "members-%d" % LEVELS_MEMBERS
    pages = -(-LEVELS_MEMBERS // 20)
    load_before = os.getloadavg()
    with sample_server_run(build) as (env, work, out, fresh):
        levels = [cli, "levels", forum, "--delay", "0", "--format", "jsonl"]
        export = [cli, "export", forum, "--delay", "0", "-o", out]
        summary = [cli, "summary", out, "--format", "jsonl"]
        # The requests, counted on their way to the server (one run each, not timed).
        counted_env = dict(env)
        with counting_forwarder(env["KORVEL_RANVIK_WEB_HOST"]) as (forwarder, requests):
            counted_env["KORVEL_RANVIK_WEB_HOST"] = forwarder
            record = json.loads(subprocess.run(levels, env=counted_env, check=True, capture_output=True,
                                               text=True).stdout)
            levels_requests = requests()
            fresh()
            subprocess.run(export, env=counted_env, check=True, capture_output=True)
            export_requests = requests() - levels_requests
        ours = level_counts_of_levels(record)
        theirs = level_counts_of_summary(
            [json.loads(line) for line in subprocess.run(summary, env=env, check=True, capture_output=True,
                                                         text=True).stdout.splitlines()])
        same = ours == theirs and record["members"] == sum(theirs.values())
        # Timed: each round runs levels, then the export and its summary, so that both see the same load.
        samples = {"levels": [], "export": [], "summary": []}
        levels_line = ""
        for _ in range(LEVELS_ROUNDS):
            seconds, err = timed(levels, env)
            samples["levels"].append(seconds)
            levels_line = err.strip().splitlines()[-1]
            seconds, _ = timed(export, env, fresh)
            samples["export"].append(seconds)
            seconds, _ = timed(summary, env)
            samples["summary"].append(seconds)
    load_after = os.getloadavg()
    median = {name: statistics.median(values) for name, values in samples.items()}
    share = levels_requests / export_requests
    target = int(LEVELS_MAX_REQUEST_SHARE * pages)
    lines = ["## Levels from a few pages against the whole ranking", "",
             "Measured on %s by `%s` (Release build, `%s`), apart from the other sections; load average (1 min) "
             "before and after: %.2f, %.2f." % (datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), RUN_COMMAND,
                                                 os.path.relpath(build, ROOT), load_before[0], load_after[0]), "",
             "`korvel-ranvik-cli levels %s --delay 0 --format jsonl` against `korvel-ranvik-cli export %s --delay 0 "
             "-o FILE` and `korvel-ranvik-cli summary FILE --format jsonl`, against the sample server on 127.0.0.1 "
             "(%s members, %s pages). The requests are counted by a forwarder in front of the server, one run each; "
             "the times are the whole process, median of %d rounds, each running all three in turn, without the "
             "forwarder. At the default pace (`KORVEL_RANVIK_DELAY_MS`, 1 s between requests) a run takes about "
             "its requests x 1 s: the pause, not the page, is what it waits for. The counts are the same: %s." % (
                 forum, forum, "{:,}".format(LEVELS_MEMBERS), "{:,}".format(pages), LEVELS_ROUNDS,
                 "yes" if same else "NO"), "",
             "| | requests | pages read | at --delay 0 | at the default pace, about |", "|---|---:|---:|---:|---:|",
             "| levels | %s | %s of %s | %.3f s | %s |" % (
                 "{:,}".format(levels_requests), "{:,}".format(record["pages_read"]), "{:,}".format(record["pages"]),
                 median["levels"], spoken_seconds(levels_requests * DEFAULT_PACE_S)),
             "| export | %s | %s | %.3f s | %s |" % (
                 "{:,}".format(export_requests), "{:,}".format(pages), median["export"],
                 spoken_seconds(export_requests * DEFAULT_PACE_S)),
             "| summary of the export | | | %.3f s | |" % median["summary"], "",
             "levels asks for %.1f %% of the export's requests (its method: %s); export + summary take %.0fx its "
             "time at --delay 0 and %.0fx at the default pace." % (
                 100 * share, record["method"], (median["export"] + median["summary"]) / median["levels"],
                 export_requests / levels_requests), "",
             "Its last line on stderr: `%s`" % levels_line]
    checks = [("levels: at most %.0f %% of the export's requests (%s: %d of %s)" % (
                   100 * LEVELS_MAX_REQUEST_SHARE, forum, target, "{:,}".format(pages)),
               "%d requests (%.1f %%)" % (levels_requests, 100 * share), levels_requests <= target and same),
              ("levels: the same counts as export + summary (%s)" % forum,
               "the same %d levels" % len(ours) if same else "different", same)]
    return lines, checks


def cpu_line():
    with open("/proc/cpuinfo") as cpuinfo:
        for line in cpuinfo:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip() + ", %d logical CPUs" % os.cpu_count()
    return "unknown"


SECTIONS = (parse_section, startup_section, query_section, close_section, hostile_section, export_section,
            find_section, track_section, diff_section, summary_section, duckdb_section, report_section,
            year_section, window_export_section, levels_section)


def section_name(section):
    return section.__name__[:-len("_section")]


def main():
    global RUN_COMMAND
    if len(sys.argv) > 1 and sys.argv[1] in ("export-only", "only"):
        # Some sections alone, printed (bench/run export, bench/run exports), and with --write put
        # in place of those sections and their target rows in an existing report (--write FILE).
        sub = argparse.ArgumentParser(prog="report.py only")
        sub.add_argument("--build", required=True)
        sub.add_argument("--write", metavar="FILE")
        sub.add_argument("--sections", default="export",
                         help="export, track, diff, summary, query, duckdb, report, year, window_export, levels (comma-separated)")
        sub.add_argument("--members", type=int, default=PAIR_MEMBERS, help="members of each export (diff, summary)")
        sub.add_argument("--rounds", type=int, default=PAIR_ROUNDS, help="timed rounds (diff, summary)")
        sub.add_argument("--command", help="how the run was asked for, as the report names it")
        sub.add_argument("--duckdb-sizes", metavar="DIFF,HISTORY,WEEKS,ROUNDS",
                         help="members of the diff pair, of the history's forum, its weeks, rounds (duckdb)")
        sub.add_argument("--report-members", type=int, default=REPORT_MEMBERS, help="members of each snapshot (report)")
        sub.add_argument("--report-weeks", type=int, default=REPORT_WEEKS, help="snapshots (report)")
        sub.add_argument("--window-sizes", metavar="MEMBERS,ROUNDS",
                         help="members of the exported forum and rounds (window_export)")
        sub.add_argument("--levels-sizes", metavar="MEMBERS,ROUNDS",
                         help="members of the counted forum and rounds (levels)")
        sub.add_argument("--year-sizes", metavar="MEMBERS,DAYS,ROUNDS,UNRECORDED_DAYS",
                         help="members of the forum, its days, rounds of each group, days history reads "
                              "without the record (0: all) (year)")
        args = sub.parse_args(sys.argv[2:])
        set_pair_size(args.members, args.rounds)
        set_report_size(args.report_members, args.report_weeks, args.rounds)
        if args.window_sizes:
            set_window_export_size(*(int(n) for n in args.window_sizes.split(",")))
        if args.levels_sizes:
            set_levels_size(*(int(n) for n in args.levels_sizes.split(",")))
        if args.duckdb_sizes:
            set_duckdb_size(*(int(n) for n in args.duckdb_sizes.split(",")))
        if args.year_sizes:
            set_year_size(*(int(n) for n in args.year_sizes.split(",")))
        RUN_COMMAND = args.command or " ".join(["bench/report.py"] + sys.argv[1:])
        chosen = args.sections.split(",")
        known = {"export": export_section, "diff": diff_section, "summary": summary_section, "track": track_section,
                 "query": query_section, "duckdb": duckdb_section, "report": report_section,
                 "year": year_section, "window_export": window_export_section, "levels": levels_section}
        unknown = [name for name in chosen if name not in known]
        if unknown:
            sub.error("no section named %s" % ", ".join(unknown))
        sections, checks = [], []
        for name in chosen:
            lines, section_checks = known[name](os.path.abspath(args.build))
            sections.append(lines)
            checks += section_checks
        print("\n\n".join("\n".join(lines) for lines in sections))
        print()
        for name, value, ok in checks:
            print("| %s | %s | %s |" % (name, value, met(ok)))
        if args.write:
            replace_sections(args.write, sections, checks, chosen)
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == "find-only":
        # Only the find section, printed (bench/run find), and with --write put in place of the find
        # section and target rows of an existing report (bench/run find --write).
        sub = argparse.ArgumentParser(prog="report.py find-only")
        sub.add_argument("--build", required=True)
        sub.add_argument("--write", metavar="FILE")
        args = sub.parse_args(sys.argv[2:])
        lines, checks = find_section(os.path.abspath(args.build))
        print("\n".join(lines))
        for name, value, ok in checks:
            print("| %s | %s | %s |" % (name, value, met(ok)))
        if args.write:
            replace_find_section(args.write, lines, checks)
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == "startup-json":
        sub = argparse.ArgumentParser(prog="report.py startup-json")
        sub.add_argument("--build", required=True)
        print(json.dumps(startup_json(sub.parse_args(sys.argv[2:]).build)))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--command", required=True)
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "performance.md"))
    parser.add_argument("--sections", default=",".join(section_name(s) for s in SECTIONS),
                        help="the sections to run, comma-separated (default: all)")
    parser.add_argument("--members", type=int, default=PAIR_MEMBERS, help="members of each export (diff, summary)")
    parser.add_argument("--rounds", type=int, default=PAIR_ROUNDS, help="timed rounds (diff, summary)")
    args = parser.parse_args()
    set_pair_size(args.members, args.rounds)
    RUN_COMMAND = args.command
    build = os.path.abspath(args.build)
    chosen = args.sections.split(",")
    unknown = [name for name in chosen if name not in [section_name(s) for s in SECTIONS]]
    if unknown:
        parser.error("no section named %s" % ", ".join(unknown))

    load_before = os.getloadavg()
    sections, checks = [], []
    for section in (s for s in SECTIONS if section_name(s) in chosen):
        lines, section_checks = section(build)
        sections.append("\n".join(lines))
        checks += section_checks
    load_after = os.getloadavg()

    header = ["# Performance", "",
              "Generated by `%s` on %s." % (args.command, datetime.datetime.now().strftime("%Y-%m-%d %H:%M")),
              "", "- CPU: %s" % cpu_line(),
              "- Load average (1 min) before and after: %.2f, %.2f; the figures that a target compares were "
              "measured side by side in this run." % (load_before[0], load_after[0]),
              "- Build: Release (`%s`)." % os.path.relpath(build, ROOT), ""]
    target_lines = ["## Targets", "", "| target | measured | |", "|---|---|---|"]
    target_lines += ["| %s | %s | %s |" % (name, value, met(ok)) for name, value, ok in checks]
    report = "\n".join(header + target_lines) + "\n\n" + "\n\n".join(sections) + "\n"
    notes_path = os.path.join(HERE, "performance_notes.md")
    if os.path.exists(notes_path):
        report += "\n" + open(notes_path, encoding="utf-8").read()
    print(report)
    with open(args.output, "w", encoding="utf-8") as out:
        out.write(report)
    return 0


if __name__ == "__main__":
    sys.exit(main())
