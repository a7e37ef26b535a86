#!/usr/bin/env python3
"""Times diffStrings (the inline comparison of a changed line pair) on single lines of about
2 MB, for one or two kelvo-engine builds in the same run, and checks that both builds give
the same pieces.

    python3 bench/strings/long_lines.py [--engine NEW/kelvo-engine] [--baseline OLD/kelvo-engine]
                                        [--size 2000000] [--timeout 60] [--only NAME,...]
                                        [--window]

The shapes: ordinary text with 20 scattered edits (also under -b, -nocase and -words), and
the shapes that hurt a substring search: periodic text (short and long periods), long
repeated blocks, one repeated character, two unrelated lines, lines without a common
character, text of surrogate pairs, and equal lines. Each call runs in its own process
under a timeout, so a shape that hangs is reported as such. Times are the fastest of up to
three calls inside the process (process start-up and reading are left out).

--window also opens the first pair (ordinary text, 20 edits) the way the diff window does,
with kelvo-gui-phases beside each kelvo-engine (offscreen): its `inline` is the in-line
comparison of the changed line, `full` the whole run from reading to the filled panes.
"""

import argparse
import hashlib
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORDS = ["int", "return", "value", "the", "x", "=", "+", "(", ")", "{", "}", ";", "if",
         "else", "for", "while", "count", "name", "\"text\"", "0", "1", "42", "a", "b"]


def text(rng, n):
    out, size = [], 0
    while size < n:
        w = rng.choice(WORDS)
        out.append(w)
        size += len(w) + 1
    return " ".join(out)[:n]


def periodic(period):
    def make(rng, n):
        unit = "".join(rng.choice("abcdefghij") for _ in range(period))
        return (unit * (n // period + 1))[:n]
    return make


def blocks(rng, n):
    block = text(rng, 50000)
    return (block * (n // len(block) + 1))[:n]


def thue_morse(n):
    return "".join("ab"[bin(k).count("1") % 2] for k in range(n))


def scatter(rng, s, edits, alphabet="XYZ"):
    """s with `edits` small edits (replace, insert, delete) at scattered places."""
    cuts = sorted(rng.sample(range(1, len(s) - 10), edits))
    out, at = [], 0
    for c in cuts:
        out.append(s[at:c])
        kind = rng.randrange(3)
        piece = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 6)))
        if kind == 0:
            out.append(piece)
            at = c + len(piece)
        elif kind == 1:
            out.append(piece)
            at = c
        else:
            at = c + rng.randint(1, 6)
    out.append(s[at:])
    return "".join(out)


def make_cases(size):
    r = random.Random(23)
    base = text(r, size)
    cases = []

    def edited(name, a, opts="", **kw):
        cases.append((name, a, scatter(r, a, 20, **kw), opts))

    edited("text, 20 edits", base)
    edited("text, 20 edits, -b", base, "-b")
    edited("text, 20 edits, -nocase", base, "-nocase")
    edited("text, 20 edits, -words", base, "-words")
    cases.append(("text, 200 edits", base, scatter(r, base, 200), ""))
    cases.append(("text, 2000 edits", base, scatter(r, base, 2000), ""))
    edited("period 7, 20 edits", periodic(7)(r, size), alphabet="abcdefghij")
    edited("period 7, 20 edits, -words", periodic(7)(r, size), "-words", alphabet="abcdefghij")
    edited("period 1000, 20 edits", periodic(1000)(r, size))
    edited("50 kB blocks repeated, 20 edits", blocks(r, size))
    edited("one character, 20 edits", "a" * size, alphabet="ab")
    edited("one character, 20 edits, -words", "a" * size, "-words", alphabet="ab")
    cases.append(("a run inside a longer one, but for its end", "a" * (size // 2) + "b",
                  "c" + "a" * size, ""))
    edited("Thue-Morse sequence, 20 edits", thue_morse(size), alphabet="ab")
    cases.append(("one character, lengths differ", "a" * size, "a" * (size - 1000), ""))
    cases.append(("unrelated text", base, text(random.Random(5), size), ""))
    cases.append(("no common character", "".join(r.choice("abcdefgh") for _ in range(size)),
                  "".join(r.choice("12345678") for _ in range(size)), ""))
    emoji = "".join(chr(0x1F600 + r.randrange(64)) + r.choice(" ab") for _ in range(size // 3))
    edited("surrogate pairs, 20 edits", emoji, alphabet="\U0001F601\U0001F602x")
    cases.append(("equal lines", base, base, ""))
    return cases


def run(engine, a, b, opts, timeout, work):
    out = os.path.join(work, "out.txt")
    cmd = [engine, os.path.join(HERE, "time_strings.tcl"), a, b, out] + opts.split()
    try:
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timeout", None
    if p.returncode != 0:
        return "error: " + (p.stderr or p.stdout).strip()[:200], None
    with open(out, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    seconds, pieces = p.stdout.split()
    return float(seconds), (digest, pieces)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(ROOT, "build", "bin", "kelvo-engine"))
    ap.add_argument("--baseline")
    ap.add_argument("--size", type=int, default=2000000)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--only", default="")
    ap.add_argument("--work", default="/tmp/kelvo-long-lines")
    ap.add_argument("--window", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    builds = [("new", args.engine)] + ([("old", args.baseline)] if args.baseline else [])
    only = [s for s in args.only.split(",") if s]
    head = "| shape | " + " | ".join(f"{n} s" for n, _ in builds) + " | pieces | same |"
    print(head)
    print("|---|" + "---:|" * len(builds) + "---:|---|")
    status = 0
    for k, (name, a, b, opts) in enumerate(make_cases(args.size)):
        if only and not any(o in name for o in only):
            continue
        fa, fb = os.path.join(args.work, "a.txt"), os.path.join(args.work, "b.txt")
        for path, s in ((fa, a), (fb, b)):
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(s)
        # The builds in turn from shape to shape: the first run after the files were
        # written is often the slower one.
        times, results = [None] * len(builds), [None] * len(builds)
        order = list(range(len(builds)))
        if k % 2:
            order.reverse()
        for i in order:
            t, res = run(builds[i][1], fa, fb, opts, args.timeout, args.work)
            times[i] = f"{t:.3f}" if isinstance(t, float) else t
            results[i] = res
        if len(builds) == 1 or None in results:
            same = ""  # nothing to compare with
        else:
            same = "yes" if results[0] == results[1] else "NO"
        if same == "NO":
            status = 1
        pieces = results[0][1] if results[0] else "-"
        print(f"| {name} | " + " | ".join(times) + f" | {pieces} | {same} |", flush=True)
    if args.window:
        window(builds, make_cases(args.size)[0], args)
    return status


def window(builds, case, args):
    """The diff window's phases on one pair, for each build."""
    name, a, b, _ = case
    fa, fb = os.path.join(args.work, "a.txt"), os.path.join(args.work, "b.txt")
    for path, s in ((fa, a), (fb, b)):
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(s + "\n")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    print(f"\nDiff window, {name} (ms):")
    for label, engine in builds:
        phases = os.path.join(os.path.dirname(engine), "kelvo-gui-phases")
        if not os.path.exists(phases):
            print(f"  {label}: no {phases}")
            continue
        try:
            p = subprocess.run([phases, fa, fb], capture_output=True, text=True, env=env,
                               timeout=args.timeout)
            line = [l for l in p.stdout.splitlines() if l.startswith("read ")]
            print(f"  {label}: " + (line[0] if line else (p.stderr or p.stdout).strip()[-200:]))
        except subprocess.TimeoutExpired:
            print(f"  {label}: timeout")


if __name__ == "__main__":
    sys.exit(main())
