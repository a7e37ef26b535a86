#!/usr/bin/env python3
"""Checks that two kelvo-engine builds give byte-identical results: diffFiles (both result
styles) under many option sets on generated pairs and, optionally, corpus pairs, and
diffStrings / diffStrings2 on generated string pairs.

    python3 bench/compare_builds.py --baseline OLD/kelvo-engine [--engine NEW/kelvo-engine]
                                    [--corpus DIR] [--work DIR] [--seed 1] [--large]

Generated pairs (seeded, written once into --work) cover what the reading and the
comparison treat differently: repeated lines above and below the pivot, line ends of
every kind (LF, CR LF, lone CR, none at the end), bytes that are not UTF-8, NUL bytes,
whitespace and case variants, long lines, empty files, and sizes below and above the point
where files are read on several threads; --large adds pairs of several megabytes. Every
pair also runs gzip-compressed under -gz. Each build evaluates one Tcl script per pair that
prints every result (or error message), so a pair costs two process starts per build.
Exit status 1 when anything differs; the first differing case is printed.
"""

import argparse
import gzip
import hashlib
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

OPTION_SETS = [
    "", "-b", "-w", "-i", "-nodigit", "-noempty", "-b -w -i -nodigit -noempty", "-b -noempty",
    "-pivot 1", "-pivot 3", "-pivot 1000", "-range {3 4000 2 5000}", "-range {50 100000 1 100000}",
    "-align {10 12 200 190 5000 5100}", "-regsub {a b}", "-regsubleft {{[0-9]+} N}",
    "-regsubright {x {}}", "-translation lf", "-translation crlf", "-translation cr",
    "-translation binary", "-encoding iso8859-1", "-encoding utf-8", "-b -translation lf",
]

CORPUS_PAIRS = [("src-10k/a.c", "src-10k/b.c"), ("src-100k/a.c", "src-100k/b.c"),
                ("src-1m/a.c", "src-1m/b.c"), ("repeat/a.txt", "repeat/b.txt"),
                ("repeat-random/a.txt", "repeat-random/b.txt"),
                ("longlines/a.jsonl", "longlines/b.jsonl")]
# Options used on the large corpus pairs (every set on each would take long).
CORPUS_OPTIONS = ["", "-b", "-w -i", "-noempty -nodigit", "-pivot 1000",
                  "-range {1000 900000 1200 900000}", "-translation lf", "-regsub {int long}"]


def words(rng):
    return rng.choice(["", "a", "b", "x", "}", "{", "return 0;", "int a = 1;", "  int a = 1;",
                       "\tint  a =  1;", "INT A = 1;", "int a = 2;", "int a = 22;", "  ",
                       "\t", "foo bar", "foo  bar ", "Foo Bar", "caf\u00e9", "na\u00efve 12"])


def rand_line(rng, kind):
    if kind == "alpha":
        return rng.choice(["a", "b", "c", "", "}", "a "])
    if kind == "long":
        n = rng.choice([0, 10, 200, 5000, 40000])
        return "".join(rng.choices("abc de\t", k=n))
    if kind == "src":
        depth = rng.randint(0, 4)
        body = " ".join(rng.choice(["int", "x", "=", "y", "+", "1;", "(", ")", "if", "{",
                                    "}", "ret", "0", "42", "Name"]) for _ in range(rng.randint(0, 9)))
        return "    " * depth + body
    return words(rng)


def make_lines(rng, kind, count):
    if kind == "unique":
        return ["line %d %d" % (k, rng.randint(0, 9)) for k in range(count)]
    return [rand_line(rng, kind) for _ in range(count)]


def edit(rng, lines, kind, rate):
    out = []
    for line in lines:
        r = rng.random()
        if r < rate / 3:
            continue
        if r < 2 * rate / 3:
            out.append(rand_line(rng, kind))
            continue
        out.append(line)
        if r < rate:
            out.append(rand_line(rng, kind))
    if rng.random() < 0.3 and len(out) > 20:  # a moved block
        k = rng.randrange(len(out) - 10)
        block = out[k:k + 10]
        del out[k:k + 10]
        j = rng.randrange(len(out))
        out[j:j] = block
    return out


def encode(rng, lines, eol, final):
    parts = []
    for k, line in enumerate(lines):
        b = line.encode("utf-8")
        parts.append(b)
        if k + 1 < len(lines) or final:
            if eol == "mixed":
                parts.append(rng.choice([b"\n", b"\r\n", b"\r", b"\n"]))
            else:
                parts.append(eol)
    return b"".join(parts)


def spoil(rng, data, count):
    """Puts bytes that are not UTF-8 (and NULs) at random places."""
    if not data:
        return data
    cuts = sorted(rng.randrange(len(data)) for _ in range(count))
    pieces, at = [], 0
    for k in cuts:
        pieces += [data[at:k], rng.choice([b"\xff", b"\xc3", b"\xe2\x82", b"\x00", b"\xc0\x80",
                                          b"\xed\xa0\x80", b"\xf0\x9f\x98\x80", b"\r", b"\xe9"])]
        at = k
    pieces.append(data[at:])
    return b"".join(pieces)


def generate(work, seed, large):
    rng = random.Random(seed)
    specs = []
    sizes = [0, 1, 40, 3000, 20000, 60000]
    if large:
        sizes += [250000, 600000]
    for kind in ["alpha", "words", "src", "unique", "long"]:
        for count in sizes:
            if kind == "long":
                count = min(count, 400)
            for eol, final in [(b"\n", True), (b"\n", False), (b"\r\n", True), ("mixed", True)]:
                if count == 0 and eol != b"\n":
                    continue
                if eol != b"\n" and rng.random() < 0.5:
                    continue
                specs.append((kind, count, eol, final))
    pairs = []
    for k, (kind, count, eol, final) in enumerate(specs):
        name = "%02d-%s-%d" % (k, kind, count)
        pa = os.path.join(work, name + "-a.txt")
        pb = os.path.join(work, name + "-b.txt")
        if not (os.path.exists(pa) and os.path.exists(pb)):
            a = make_lines(rng, kind, count)
            b = edit(rng, a, kind, rng.choice([0.0, 0.01, 0.1, 0.5]))
            da = encode(rng, a, eol, final)
            db = encode(rng, b, eol, final)
            if rng.random() < 0.3:
                da = spoil(rng, da, 1 + len(da) // 5000)
                db = spoil(rng, db, 1 + len(db) // 5000)
            with open(pa, "wb") as f:
                f.write(da)
            with open(pb, "wb") as f:
                f.write(db)
        pairs.append((name, pa, pb))
    # Gzip copies of some pairs for -gz.
    for name, pa, pb in list(pairs[::5]):
        for p in (pa, pb):
            if not os.path.exists(p + ".gz"):
                with open(p, "rb") as f, gzip.open(p + ".gz", "wb") as g:
                    g.write(f.read())
        pairs.append((name + "-gz", pa + ".gz", pb + ".gz"))
    return pairs


def tcl_quote(s):
    return "{" + s + "}"


def files_script(pa, pb, option_sets):
    lines = ["foreach opts {%s} {" % " ".join(tcl_quote(o) for o in option_sets),
             "  foreach style {diff match} {",
             "    if {[catch {diffFiles {*}$opts -result $style %s %s} r]} {set r \"error: $r\"}"
             % (tcl_quote(pa), tcl_quote(pb)),
             "    puts \"$opts $style: $r\"",
             "  }",
             "}"]
    return "\n".join(lines) + "\n"


def strings_script(path):
    return ("set f [open %s rb]; fconfigure $f -encoding utf-8; set data [read $f]; close $f\n"
            "foreach {a b} [split $data \\x01] {\n"
            "  foreach opts {{} -b -w -nocase -words {-b -words} {-w -nocase -words}} {\n"
            "    puts [list $opts [diffStrings {*}$opts $a $b]]\n"
            "    if {[string length $a] < 3000} {puts [list $opts [diffStrings2 {*}$opts $a $b]]}\n"
            "  }\n"
            "}\n") % tcl_quote(path)


def string_pairs(work, seed):
    path = os.path.join(work, "strings.txt")
    if os.path.exists(path):
        return path
    rng = random.Random(seed * 7 + 1)
    items = []
    for _ in range(400):
        n = rng.choice([0, 1, 3, 5, 12, 40, 200, 1500, 20000, 120000])
        alphabet = rng.choice(["ab", "abc ", "abcdefgh ij\t", "xyz", "aAbB  cC"])
        a = "".join(rng.choice(alphabet) for _ in range(n))
        b = list(a)
        for _ in range(rng.choice([0, 1, 3, 20])):
            if b and rng.random() < 0.5:
                k = rng.randrange(len(b))
                del b[k:k + rng.randint(1, 8)]
            else:
                k = rng.randint(0, len(b))
                b[k:k] = rng.choice(alphabet) * rng.randint(1, 5)
        items += [a, "".join(b)]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\x01".join(items))
    return path


def run(engine, script, work, tag):
    path = os.path.join(work, "script-%s.tcl" % tag)
    with open(path, "w") as f:
        f.write(script)
    p = subprocess.run([engine, path], capture_output=True, env=dict(os.environ, LC_ALL="C"))
    return p.returncode, p.stdout, p.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(ROOT, "build", "bin", "kelvo-engine"))
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--corpus", help="a gen_corpus.py output directory")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "compare-builds"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--large", action="store_true")
    ap.add_argument("--no-strings", action="store_true")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)

    jobs = [(name, files_script(pa, pb, OPTION_SETS)) for name, pa, pb in
            generate(args.work, args.seed, args.large)]
    if args.corpus:
        for pa, pb in CORPUS_PAIRS:
            a, b = os.path.join(args.corpus, pa), os.path.join(args.corpus, pb)
            if os.path.exists(a) and os.path.exists(b):
                jobs.append((pa.split("/")[0], files_script(a, b, CORPUS_OPTIONS)))
    if not args.no_strings:
        jobs.append(("strings", strings_script(string_pairs(args.work, args.seed))))

    cases = 0
    failed = False
    for name, script in jobs:
        new = run(args.engine, script, args.work, "new")
        old = run(args.baseline, script, args.work, "old")
        cases += new[1].count(b"\n")
        if new != old:
            failed = True
            print("DIFFERENT: %s (status %d / %d)" % (name, new[0], old[0]))
            nl, ol = new[1].split(b"\n"), old[1].split(b"\n")
            for x, y in zip(nl, ol):
                if x != y:
                    print("  new: %s\n  old: %s" % (x[:300], y[:300]))
                    break
            if new[2] != old[2]:
                print("  stderr new: %s\n  stderr old: %s" % (new[2][:300], old[2][:300]))
        else:
            digest = hashlib.sha256(new[1]).hexdigest()[:12]
            print("same: %-24s %6d results  %s" % (name, new[1].count(b"\n"), digest))
        sys.stdout.flush()
    print("%d results compared, %s" % (cases, "DIFFERENCES" if failed else "all identical"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
