#!/usr/bin/env python3
"""Times preprocessing on the 1,000,000-line corpus pair, in one run, round-robin:

- the engine's diffFiles alone and with one rewriting rule (capture groups), as a diff run
  passes the active preprocessing rules (the ratio to diffFiles alone is the figure);
- the sort and words plugins (kelvo-plugin: their preprocessing and the comparison after it)
  beside `sort` and a `tr | sort -u` word list piped into `diff`.

    python3 bench/plugins_vs_peers.py [--corpus DIR] [--runs 3]

The corpus is generated (once) with gen_corpus.py, found as engine_vs_peers.py finds it.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from engine_vs_peers import find_generator  # noqa: E402

# One rule of the kind -prefix makes (a line reduced to its first word starting with "ret"),
# and one that every line with a digit pays for in full.
PREFIX_RULE = r"{^.*?\m(ret\w+).*$} {\1}"
DIGIT_RULE = r"{(\d+)} {N}"


def timed(cmd, env):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=os.path.join(ROOT, "build", "bench-corpus"))
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--gen")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    a = os.path.join(args.corpus, "src-1m", "a.c")
    b = os.path.join(args.corpus, "src-1m", "b.c")
    if not (os.path.exists(a) and os.path.exists(b)):
        subprocess.run([sys.executable, find_generator(args.gen), args.corpus, "--cases", "src",
                        "--src-sizes", "1m", "--no-checksums"], check=True,
                       stdout=subprocess.DEVNULL)

    engine = os.path.join(args.bin, "kelvo-engine")
    plugin = os.path.join(args.bin, "kelvo-plugin")
    home = tempfile.mkdtemp(prefix="kelvo-bench-home-")
    env = dict(os.environ, LC_ALL="C", HOME=home)

    def shell(script):
        return ["bash", "-c", script, "bench", a, b]

    tools = [
        ("rules", "diffFiles", [engine, "-c", "diffFiles {%s} {%s}" % (a, b)]),
        ("rules", "diffFiles, prefix rule", [engine, "-c", "diffFiles -regsub {%s} {%s} {%s}" %
                                             (PREFIX_RULE, a, b)]),
        ("rules", "diffFiles, digit rule", [engine, "-c", "diffFiles -regsub {%s} {%s} {%s}" %
                                            (DIGIT_RULE, a, b)]),
        ("sort", "sort piped into diff", shell('diff <(sort "$1") <(sort "$2")')),
        ("sort", "sort plugin", [plugin, "sort", a, b]),
        ("words", "tr and sort -u piped into diff",
         shell("words() { tr -cs '[:alnum:]_' '\\n' < \"$1\" | sort -u; }; "
               'diff <(words "$1") <(words "$2")')),
        ("words", "words plugin", [plugin, "words", a, b]),
    ]
    times = {name: [] for _, name, _ in tools}
    for _ in range(args.runs):
        for _, name, cmd in tools:
            times[name].append(timed(cmd, env))
        print("run done", file=sys.stderr)

    print("| group | tool | median s | ratio to the group's first |")
    print("|---|---|---:|---:|")
    base = {}
    for group, name, _ in tools:
        t = statistics.median(times[name])
        base.setdefault(group, t)
        print("| %s | %s | %.2f | %.2f |" % (group, name, t, t / base[group]))


if __name__ == "__main__":
    main()
