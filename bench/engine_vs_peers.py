#!/usr/bin/env python3
"""Times kelvo-engine's diffFiles against GNU diff and git diff --no-index on the
benchmark corpus, in the same run, and prints a Markdown table of medians and ratios.

    python3 bench/engine_vs_peers.py [--corpus DIR] [--runs 5] [--cases src-1m,repeat]
                                     [--baseline OLD/kelvo-engine]

With --baseline, a second kelvo-engine build runs in the same round-robin ("baseline"
rows), so that a change is measured against the build before it on the same machine state.

The corpus is generated (once) into DIR with gen_corpus.py, found through --gen, the
environment variable KELVO_CORPUS_GEN, or beside the repository (../shared/bench/).
Peak memory comes from /usr/bin/time; changed lines are counted from each tool's output.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PAIRS = {
    "src-10k": ("src-10k/a.c", "src-10k/b.c"),
    "src-100k": ("src-100k/a.c", "src-100k/b.c"),
    "src-1m": ("src-1m/a.c", "src-1m/b.c"),
    "repeat": ("repeat/a.txt", "repeat/b.txt"),
    "repeat-random": ("repeat-random/a.txt", "repeat-random/b.txt"),
    "longlines": ("longlines/a.jsonl", "longlines/b.jsonl"),
}


def find_generator(explicit):
    candidates = [explicit, os.environ.get("KELVO_CORPUS_GEN"),
                  os.path.join(ROOT, "..", "shared", "bench", "gen_corpus.py"),
                  os.path.join(ROOT, "..", "..", "shared", "bench", "gen_corpus.py")]
    for c in candidates:
        if c and os.path.exists(c):
            return c
    sys.exit("gen_corpus.py not found: pass --gen or set KELVO_CORPUS_GEN")


def run_timed(cmd, out_path, env):
    """Wall seconds and peak RSS (KiB) of one run, output to out_path."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        full = ["/usr/bin/time", "-f", "%e %M", "-o", tf.name] + cmd
        with open(out_path, "wb") as out:
            start = time.perf_counter()
            subprocess.run(full, stdout=out, stderr=subprocess.DEVNULL, env=env)
            wall = time.perf_counter() - start
        rss = tf.read().split()[-1]
        return wall, int(rss)


def count_normal(path):
    n = 0
    with open(path, "rb") as f:
        for line in f:
            if line[:1] in (b"<", b">"):
                n += 1
    return n


def count_unified(path):
    minus = plus = 0
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b"-"):
                minus += 1
            elif line.startswith(b"+"):
                plus += 1
    return max(minus - 1, 0) + max(plus - 1, 0)


def count_engine(path):
    text = open(path, "rb").read().decode()
    return sum(int(n1) + int(n2) for _, n1, _, n2 in re.findall(r"\{(\d+) (\d+) (\d+) (\d+)\}", text))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=os.path.join(ROOT, "build", "bench-corpus"))
    ap.add_argument("--engine", default=os.path.join(ROOT, "build", "bin", "kelvo-engine"))
    ap.add_argument("--baseline", help="another kelvo-engine build, timed alongside")
    ap.add_argument("--gen")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cases", default=",".join(PAIRS))
    args = ap.parse_args()

    cases = [c for c in args.cases.split(",") if c]
    missing = [c for c in cases
               if not os.path.exists(os.path.join(args.corpus, *PAIRS[c][0].split("/")))]
    if missing:
        # Only the missing kinds: the generator refuses to write over a case it made before.
        gen = find_generator(args.gen)
        kinds = sorted({c.split("-")[0] if c.startswith("src") else c for c in missing})
        subprocess.run([sys.executable, gen, args.corpus, "--cases", ",".join(kinds),
                        "--no-checksums"], check=True, stdout=subprocess.DEVNULL)

    home = tempfile.mkdtemp(prefix="kelvo-bench-home-")
    env = dict(os.environ, LC_ALL="C", HOME=home, GIT_CONFIG_NOSYSTEM="1")
    outdir = tempfile.mkdtemp(prefix="kelvo-bench-out-")

    rows = []
    for case in cases:
        a, b = (os.path.join(args.corpus, *p.split("/")) for p in PAIRS[case])
        tools = {
            "cat": (["cat", a, b], None),
            "kelvo-engine": ([args.engine, "-c", "diffFiles {%s} {%s}" % (a, b)], count_engine),
            "kelvo-engine -b": ([args.engine, "-c", "diffFiles -b {%s} {%s}" % (a, b)], count_engine),
        }
        if args.baseline:
            tools.update({
                "baseline kelvo-engine": ([args.baseline, "-c", "diffFiles {%s} {%s}" % (a, b)],
                                          count_engine),
                "baseline kelvo-engine -b": ([args.baseline, "-c", "diffFiles -b {%s} {%s}" % (a, b)],
                                             count_engine),
            })
        tools.update({
            "diff": (["diff", a, b], count_normal),
            "diff --minimal": (["diff", "--minimal", a, b], count_normal),
            "git diff --no-index": (["git", "diff", "--no-index", "--diff-algorithm=myers", a, b],
                                    count_unified),
        })
        runs = args.runs if case != "repeat-random" else 1  # diff --minimal needs minutes there
        # Round-robin over the tools, so that a slow phase of the shared machine falls on
        # all of them alike.
        times = {name: [] for name in tools}
        rss = {name: [] for name in tools}
        outs = {name: os.path.join(outdir, "out-%d.txt" % k) for k, name in enumerate(tools)}
        for _ in range(runs):
            for name, (cmd, _counter) in tools.items():
                t, m = run_timed(cmd, outs[name], env)
                times[name].append(t)
                rss[name].append(m)
        result = {}
        for name, (_cmd, counter) in tools.items():
            result[name] = (statistics.median(times[name]), max(rss[name]),
                            counter(outs[name]) if counter else None)
        rows.append((case, result))
        sys.stderr.flush()
        print("done", case, file=sys.stderr)

    print("| case | tool | median s | ratio to diff | peak RSS MiB | changed lines |")
    print("|---|---|---:|---:|---:|---:|")
    for case, result in rows:
        base = result["diff"][0]
        for name, (t, m, changed) in result.items():
            print("| %s | %s | %.3f | %.2f | %.0f | %s |" % (
                case, name, t, t / base, m / 1024.0, "" if changed is None else changed))


if __name__ == "__main__":
    main()
