#!/usr/bin/env python3
"""Revision mode on one file of a large Git repository, in one run.

Builds (once) a repository of 20,000 files and 10,000 commits with `git fast-import`, then
times, round-robin over N runs:
  rev    kelvo -print out.pdf FILE            (the working file against HEAD, found by Kelvo)
  plain  kelvo -print out.pdf HEADCOPY FILE   (the same comparison of two plain files)
  git    git diff HEAD -- FILE
and reports the medians, the time revision mode adds beyond the comparison (rev - plain) and
its ratio to `git diff HEAD -- FILE`.

usage: bench/rev/revmode.py [--build BUILD_DIR] [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

FILES = 20000
COMMITS = 10000
TARGET = "src/module042/file00042.c"
TARGET_LINES = 2000


def target_text(version):
    lines = [f"int function_{i}(int x) {{ return x * {i} + {version if i % 97 == 0 else 0}; }}"
             for i in range(TARGET_LINES)]
    return "\n".join(lines) + "\n"


def other_text(n, version):
    return f"/* file {n} version {version} */\nint f{n}(void) {{ return {version}; }}\n"


def path_of(n):
    return f"src/module{n // 500:03d}/file{n:05d}.c"


def fast_import_stream(out):
    def blob(data):
        data = data.encode()
        out.write(b"data %d\n" % len(data))
        out.write(data)
        out.write(b"\n")

    when = 1704067200  # 2024-01-01
    for c in range(COMMITS):
        out.write(b"commit refs/heads/master\n")
        out.write(b"committer Bench <bench@example.com> %d +0000\n" % (when + c * 60))
        blob(f"commit {c}")  # each commit follows the branch's last one
        if c == 0:
            for n in range(FILES):
                p = path_of(n)
                out.write(b"M 100644 inline %s\n" % p.encode())
                blob(target_text(0) if p == TARGET else other_text(n, 0))
        elif c % 10 == 0:
            out.write(b"M 100644 inline %s\n" % TARGET.encode())
            blob(target_text(c))
        else:
            n = (c * 7919) % FILES
            p = path_of(n)
            if p != TARGET:
                out.write(b"M 100644 inline %s\n" % p.encode())
                blob(other_text(n, c))


def env_for(home):
    env = dict(os.environ)
    env.update(HOME=home, GIT_CONFIG_NOSYSTEM="1", LC_ALL="C", QT_QPA_PLATFORM="offscreen",
               XDG_RUNTIME_DIR=home)
    return env


def build_repo(repo, env):
    if os.path.exists(os.path.join(repo, "READY")):
        return
    subprocess.run(["rm", "-rf", repo], check=True)
    os.makedirs(repo)
    subprocess.run(["git", "init", "-q", "-b", "master", repo], check=True, env=env)
    started = time.time()
    fi = subprocess.Popen(["git", "fast-import", "--quiet"], cwd=repo, stdin=subprocess.PIPE,
                          env=env)
    fast_import_stream(fi.stdin)
    fi.stdin.close()
    if fi.wait() != 0:
        sys.exit("fast-import failed")
    subprocess.run(["git", "checkout", "-q", "-f", "master"], cwd=repo, check=True, env=env)
    with open(os.path.join(repo, TARGET), "a") as f:
        f.write("int added_in_the_working_copy(void) { return 1; }\n")
    subprocess.run(["git", "status", "-s"], cwd=repo, check=True, env=env,
                   stdout=subprocess.DEVNULL)
    open(os.path.join(repo, "READY"), "w").close()
    print(f"built {FILES} files, {COMMITS} commits in {time.time() - started:.1f} s",
          file=sys.stderr)


def timed(cmd, cwd, env):
    start = time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {r.stderr.decode()}")
    return took


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    kelvo = os.path.join(build, "bin", "kelvo")
    repo = os.path.join(build, "bench-revrepo")
    with tempfile.TemporaryDirectory() as home:
        env = env_for(home)
        build_repo(repo, env)
        headcopy = os.path.join(home, "head.c")
        with open(headcopy, "wb") as f:
            f.write(subprocess.run(["git", "show", "HEAD:" + TARGET], cwd=repo, env=env,
                                   check=True, capture_output=True).stdout)
        pdf = os.path.join(home, "out.pdf")
        tools = {
            "rev": [kelvo, "-print", pdf, TARGET],
            "plain": [kelvo, "-print", pdf, headcopy, TARGET],
            "git": ["git", "diff", "HEAD", "--", TARGET],
        }
        times = {name: [] for name in tools}
        for name, cmd in tools.items():  # warm the caches once
            timed(cmd, repo, env)
        for _ in range(args.runs):
            for name, cmd in tools.items():
                times[name].append(timed(cmd, repo, env))
    med = {name: statistics.median(t) for name, t in times.items()}
    for name in tools:
        print(f"{name:6s} median {med[name] * 1000:8.1f} ms")
    beyond = med["rev"] - med["plain"]
    print(f"revision mode beyond the comparison: {beyond * 1000:.1f} ms, "
          f"{beyond / med['git']:.2f} x git diff HEAD -- file")


if __name__ == "__main__":
    main()
