#!/usr/bin/env python3
"""Directory comparison of two 20,000-file trees, side by side with diff -rq in one run.

Generates the corpus's `tree` case once (gen_corpus.py, found through --gen, the environment
variable KELVO_CORPUS_GEN, or beside the repository (../shared/bench/)), then runs, round-robin:

  diff -rq A B                         the reference
  kelvo-bench-dirdiff core A B         the compare tree alone, slices back to back
  kelvo-bench-dirdiff window A B       the window offscreen, default slice settings
  kelvo A B                            the whole program (offscreen), until its window
                                       reports the comparison complete

and prints median seconds, the ratio to diff -rq and the window's first-row time. The
program's rows are checked against diff -rq's output and the generator's truth.json: the
files that differ (line-end-only rewrites are equal at the default level) and the entries on
one side only. All tools see every file: the run's preferences clear the default "*.o"
exclusion.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def find_generator(explicit):
    for c in [explicit, os.environ.get("KELVO_CORPUS_GEN"),
              os.path.join(ROOT, "..", "shared", "bench", "gen_corpus.py"),
              os.path.join(ROOT, "..", "..", "shared", "bench", "gen_corpus.py")]:
        if c and os.path.exists(c):
            return c
    sys.exit("gen_corpus.py not found: pass --gen or set KELVO_CORPUS_GEN")


def timed(cmd, env=None):
    start = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start, p.stdout.decode("utf-8", "surrogateescape")


def run_program(kelvo, a, b, home):
    report = os.path.join(home, "report.txt")
    if os.path.exists(report):
        os.remove(report)
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen", KELVO_WINDOW_REPORT=report,
               LC_ALL="C")
    start = time.perf_counter()
    p = subprocess.Popen([kelvo, a, b], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         env=env)
    text = ""
    # The directory window's report, once its comparison is complete, has the top row's status.
    while "\n  status " not in text and time.perf_counter() - start < 120:
        time.sleep(0.002)
        try:
            with open(report, encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
        except OSError:
            pass
    seconds = time.perf_counter() - start
    p.kill()
    p.wait()
    return seconds, text


def report_sets(text):
    """Changed files and one-sided entries (below a two-sided directory) of a window report."""
    rows = {}
    for line in text.splitlines():
        if line.startswith("  row "):
            status, path = line[6:].split(" ", 1)
            rows[path] = status
    changed, only = set(), set()
    for path, status in rows.items():
        is_dir = path.endswith("/")
        name = path.rstrip("/")
        parent = name.rsplit("/", 1)[0] + "/" if "/" in name else None
        parent_two_sided = parent is None or rows.get(parent) not in ("new", "old")
        if status == "change" and not is_dir:
            changed.add(name)
        if status in ("new", "old") and parent_two_sided:
            only.add(name)
    return changed, only


def diff_sets(text, a, b):
    changed, only = set(), set()
    for line in text.splitlines():
        if line.startswith("Files ") and line.endswith(" differ"):
            left = line[len("Files "):].split(" and ")[0]
            changed.add(os.path.relpath(left, a))
        elif line.startswith("Only in "):
            d, name = line[len("Only in "):].split(": ", 1)
            base = a if d == a or d.startswith(a + "/") else b
            only.add(os.path.normpath(os.path.join(os.path.relpath(d, base), name)))
    return changed, only


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--corpus", default=None, help="default: BUILD/bench-corpus")
    ap.add_argument("--gen", default=None)
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()

    corpus = args.corpus or os.path.join(args.build, "bench-corpus")
    tree = os.path.join(corpus, "tree")
    if not os.path.exists(os.path.join(tree, "truth.json")):
        subprocess.run([sys.executable, find_generator(args.gen), corpus, "--seed", "1",
                        "--cases", "tree"], check=True)
    a, b = os.path.join(tree, "a"), os.path.join(tree, "b")
    bench = os.path.join(args.build, "bin", "kelvo-bench-dirdiff")
    kelvo = os.path.join(args.build, "bin", "kelvo")
    env = dict(os.environ, LC_ALL="C")

    times = {k: [] for k in ("diff -rq", "core", "window", "kelvo")}
    first_rows = []
    # Every tool compares every file: no name filter (by default *.o files are not listed).
    home = tempfile.mkdtemp(prefix="kelvo-bench-")
    with open(os.path.join(home, ".kelvorc"), "w") as f:
        f.write("set ::Pref(dir,exfiles) {}\n")
    env["HOME"] = home
    diff_out = report = ""
    for _ in range(args.runs):
        t, diff_out = timed(["diff", "-rq", a, b], env)
        times["diff -rq"].append(t)
        t, out = timed([bench, "core", a, b], env)
        times["core"].append(json.loads(out)["seconds"])
        t, out = timed([bench, "window", a, b], dict(env, QT_QPA_PLATFORM="offscreen"))
        result = json.loads(out)
        times["window"].append(result["seconds"])
        first_rows.append(result["first_rows"])
        t, report = run_program(kelvo, a, b, home)
        times["kelvo"].append(t)

    ref = statistics.median(times["diff -rq"])
    print("| tool | median s | ratio to diff -rq |")
    print("|---|---:|---:|")
    for k, v in times.items():
        m = statistics.median(v)
        print("| %s | %.3f | %.2f |" % (k, m, m / ref))
    print("first rows on screen (window): median %.3f s, max %.3f s"
          % (statistics.median(first_rows), max(first_rows)))

    truth = json.load(open(os.path.join(tree, "truth.json")))
    eol_only = set()
    with open(os.path.join(tree, "changes.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("eol_only\t"):
                eol_only.add(line.rstrip("\n").split("\t", 1)[1])
    changed, only = report_sets(report)
    d_changed, d_only = diff_sets(diff_out, a, b)
    expected = truth["expected_brief_compare"]
    ok = (changed == d_changed - eol_only and only == d_only and
          len(changed) == expected["files_differ"] - len(eol_only) and
          len(only) == expected["only_in_entries"])
    print("rows: %d files differ (diff -rq: %d, of which %d differ in line ends only), "
          "%d entries on one side (diff -rq: %d): %s"
          % (len(changed), len(d_changed), len(eol_only), len(only), len(d_only),
             "agree" if ok else "DISAGREE"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
