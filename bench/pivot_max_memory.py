#!/usr/bin/env python3
"""Peak memory and time of kelvo-engine's diffFiles at the "Max" pivot (2000000000) on
lines over a three-letter alphabet, where nearly every pair of equal lines is a candidate
match of the LCS.

    python3 bench/pivot_max_memory.py [--sizes 10k,20k,100k] [--engine build/bin/kelvo-engine]
                                      [--baseline OLD/kelvo-engine] [--limit-gb 20]

Each size is a pair of files of that many lines, each line "a", "b" or "c" drawn from a
seeded generator (so every run compares the same bytes), written once into --dir. Every run
gets an address-space limit (--limit-gb) so that an engine needing more fails there rather
than taking the machine's memory; its wall time, peak RSS (from /usr/bin/time) and status are
printed as a Markdown table. With --baseline, the second build runs the same pairs and the
outputs of the two are compared where both finished.
"""

import argparse
import hashlib
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def parse_size(text):
    text = text.strip().lower()
    scale = 1
    if text.endswith("k"):
        scale, text = 1000, text[:-1]
    elif text.endswith("m"):
        scale, text = 1000000, text[:-1]
    return int(text) * scale


def write_pair(directory, lines):
    paths = []
    for side in ("a", "b"):
        path = os.path.join(directory, "abc-%d-%s.txt" % (lines, side))
        if not os.path.exists(path):
            rng = random.Random("%d-%s" % (lines, side))
            with open(path + ".part", "w") as f:
                f.write("".join(rng.choice("abc") + "\n" for _ in range(lines)))
            os.replace(path + ".part", path)
        paths.append(path)
    return paths


def run(engine, a, b, limit_bytes, timeout):
    """(wall seconds, peak RSS KiB, exit status, output digest, first error line)"""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))

    script = "diffFiles -pivot 2000000000 {%s} {%s}" % (a, b)
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf, \
            tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        cmd = ["/usr/bin/time", "-f", "%M", "-o", tf.name, engine, "-c", script]
        start = time.perf_counter()
        try:
            status = subprocess.run(cmd, stdout=out, stderr=err, preexec_fn=limit,
                                    timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            return time.perf_counter() - start, None, None, None, "timed out"
        wall = time.perf_counter() - start
        words = tf.read().split()
        rss = int(words[-1]) if words and words[-1].isdigit() else None
        out.seek(0)
        err.seek(0)
        digest = hashlib.sha256(out.read()).hexdigest()[:12]
        message = err.read().decode(errors="replace").strip().splitlines()
        return wall, rss, status, digest, (message[-1] if message else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(ROOT, "build", "bin", "kelvo-engine"))
    ap.add_argument("--baseline", help="another kelvo-engine build, run on the same pairs")
    ap.add_argument("--sizes", default="10k,20k,100k")
    ap.add_argument("--dir", default=os.path.join(ROOT, "build", "bench-pivot"))
    ap.add_argument("--limit-gb", type=float, default=20.0)
    ap.add_argument("--timeout", type=float, default=3600.0)
    args = ap.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    engines = [("kelvo-engine", args.engine)]
    if args.baseline:
        engines.insert(0, ("baseline", args.baseline))
    limit = int(args.limit_gb * (1 << 30))

    print("| lines | build | s | peak RSS MiB | status |")
    print("|---:|---|---:|---:|---|")
    for size in (parse_size(s) for s in args.sizes.split(",") if s):
        a, b = write_pair(args.dir, size)
        digests = {}
        for name, engine in engines:
            wall, rss, status, digest, message = run(engine, a, b, limit, args.timeout)
            if status == 0:
                digests[name] = digest
                state = "ok (output %s)" % digest
            else:
                state = "failed: %s" % (message or "status %s" % status)
            print("| %d | %s | %.2f | %s | %s |" % (
                size, name, wall, "%.0f" % (rss / 1024.0) if rss else "?", state), flush=True)
        if len(digests) == 2:
            same = len(set(digests.values())) == 1
            print("| %d | | | | outputs %s |" % (size, "identical" if same else "DIFFER"),
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
