#!/usr/bin/env python3
"""Whole-process wall time and peak memory of `kelvo-engine` running diffFiles on large
pairs, round-robin with GNU diff (and optionally a baseline build) in one run.

    python3 bench/engine_scale.py --pair /tmp/corpus/src-1m [--pair DIR ...]
                                  [--engine build/bin/kelvo-engine] [--baseline OLD/kelvo-engine]
                                  [--runs 5] [--cpus 0,1]

Each DIR holds a.c and b.c (gen_corpus.py's src-<N> cases; for 4M and 10M lines:
gen_corpus.py --cases src --src-sizes 4M,10M OUT). Every tool's output goes to /dev/null;
wall time is taken around the child, peak memory is the child's own maximum resident set
(getrusage of the reaped child). --cpus runs every tool on those processors only. The
empty case (--empty) times the start-up: an empty script against diff on two empty files.
Medians are printed with each tool's ratio to diff, pair by pair; the tools' order turns from
round to round.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(argv, cpus):
    def pin():
        if cpus:
            os.sched_setaffinity(0, cpus)

    with open(os.devnull, "wb") as null:
        start = time.monotonic()
        p = subprocess.Popen(argv, stdout=null, stderr=null, preexec_fn=pin)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
    p.returncode = status
    return wall, usage.ru_maxrss / 1024.0  # KiB to MiB


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pair", action="append", default=[])
    ap.add_argument("--engine", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                    "..", "build", "bin", "kelvo-engine"))
    ap.add_argument("--baseline")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpus")
    ap.add_argument("--empty", action="store_true")
    args = ap.parse_args()
    cpus = {int(c) for c in args.cpus.split(",")} if args.cpus else None

    tmp = tempfile.mkdtemp(prefix="engine-scale-")
    script = os.path.join(tmp, "diff.tcl")
    with open(script, "w") as f:
        f.write("puts [llength [diffFiles [lindex $argv 0] [lindex $argv 1]]]\n")
    empty_script = os.path.join(tmp, "empty.tcl")
    open(empty_script, "w").close()
    e1, e2 = os.path.join(tmp, "e1"), os.path.join(tmp, "e2")
    open(e1, "w").close()
    open(e2, "w").close()

    cases = []
    if args.empty:
        cases.append(("start-up", lambda eng: [eng, empty_script], ["diff", e1, e2]))
    for d in args.pair:
        a, b = os.path.join(d, "a.c"), os.path.join(d, "b.c")
        cases.append((os.path.basename(d.rstrip("/")),
                      lambda eng, a=a, b=b: [eng, script, a, b], ["diff", a, b]))
    tools = [("kelvo-engine", args.engine)]
    if args.baseline:
        tools.append(("baseline", args.baseline))

    print("| case | tool | median s | ratio to diff | peak RSS MiB |")
    print("|---|---|---:|---:|---:|")
    for name, engine_argv, diff_argv in cases:
        for path in diff_argv[1:]:
            if os.path.exists(path):
                with open(path, "rb") as f:  # into the page cache
                    while f.read(1 << 24):
                        pass
        times = {t: [] for t, _ in tools}
        times["diff"] = []
        ratios = {t: [] for t, _ in tools}
        peaks = {t: [] for t in times}
        everyone = [("diff", None)] + tools
        for round_ in range(args.runs + 1):  # the first round warms up
            # The order turns from round to round: a tool run right after another that
            # used much memory pays for the kernel's reclaiming it.
            k = round_ % len(everyone)
            row = {}
            for t, eng in everyone[k:] + everyone[:k]:
                row[t] = run(diff_argv if eng is None else engine_argv(eng), cpus)
            wall_d, peak_d = row["diff"]
            times["diff"].append(wall_d)
            peaks["diff"].append(peak_d)
            for t, _ in tools:
                times[t].append(row[t][0])
                peaks[t].append(row[t][1])
                ratios[t].append(row[t][0] / wall_d)
        for t in times:
            del times[t][0]
            del peaks[t][0]
        for t in ratios:
            del ratios[t][0]
        for t, _ in tools:
            print("| %s | %s | %.3f | %.2f | %.0f |" % (name, t, statistics.median(times[t]),
                                                      statistics.median(ratios[t]),
                                                      max(peaks[t])))
        print("| %s | diff | %.3f | 1.00 | %.0f |" % (name, statistics.median(times["diff"]),
                                                     max(peaks["diff"])))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
