#!/usr/bin/env python3
"""Two revisions of a Git repository compared as directories, against git diff --stat.

Builds (once) a repository of 20,000 files in 40 directories with two commits, the second
changing 1% of the files (200), then times, round-robin over N runs:
  git      git diff --stat REV1 REV2
  core     kelvo-bench-revtree . REV1 REV2: both revisions mounted and compared in-process,
           as the directory window does it once the program has started
  kelvo    kelvo -r REV1 -r REV2 . until its directory window reports the complete comparison
           (the whole program: start-up, mounts, window, comparison)
and reports the medians, their ratios to git diff --stat, and checks that the program found
exactly the changed files.

With --against OTHER_BUILD_DIR, the core and kelvo of another build (an older version) are
timed in the same rounds as well ("core'", "kelvo'"), on the same repository.

usage: bench/revtree/revtree_vs_git.py [--build BUILD_DIR] [--runs N] [--against BUILD_DIR]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

FILES = 20000
PER_DIR = 500
CHANGED_EVERY = 100  # 1%


def path_of(n):
    return f"src/module{n // PER_DIR:03d}/file{n:05d}.c"


def text_of(n, version):
    return "".join(f"int f{n}_{i}(void) {{ return {i + version}; }}\n" for i in range(30))


def fast_import_stream(out):
    def blob(data):
        data = data.encode()
        out.write(b"data %d\n" % len(data))
        out.write(data)
        out.write(b"\n")

    for c in range(2):
        out.write(b"commit refs/heads/master\n")
        out.write(b"committer Bench <bench@example.com> %d +0000\n" % (1704067200 + c * 3600))
        blob(f"commit {c}")
        for n in range(FILES):
            if c == 0 or n % CHANGED_EVERY == 7:
                out.write(b"M 100644 inline %s\n" % path_of(n).encode())
                blob(text_of(n, c))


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
    fi = subprocess.Popen(["git", "fast-import", "--quiet"], cwd=repo, stdin=subprocess.PIPE,
                          env=env)
    fast_import_stream(fi.stdin)
    fi.stdin.close()
    if fi.wait() != 0:
        sys.exit("fast-import failed")
    subprocess.run(["git", "checkout", "-q", "-f", "master"], cwd=repo, check=True, env=env)
    open(os.path.join(repo, ".git", "READY"), "w").close()
    open(os.path.join(repo, "READY"), "w").close()


def timed(cmd, cwd, env):
    start = time.perf_counter()
    r = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {r.stderr.decode()}")
    return took, r.stdout.decode()


def run_program(kelvo, args, cwd, env, home):
    report = os.path.join(home, "report.txt")
    if os.path.exists(report):
        os.remove(report)
    env = dict(env, KELVO_WINDOW_REPORT=report)
    start = time.perf_counter()
    p = subprocess.Popen([kelvo] + args, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=env)
    text = ""
    # The directory window's report has the top row's status once the comparison is complete.
    while "\n  status " not in text and time.perf_counter() - start < 120:
        time.sleep(0.001)
        try:
            with open(report, encoding="utf-8", errors="surrogateescape") as f:
                text = f.read()
        except OSError:
            pass
    seconds = time.perf_counter() - start
    p.kill()
    p.wait()
    return seconds, text


def changed_files(report):
    return sorted(line[len("  row change "):] for line in report.splitlines()
                  if line.startswith("  row change ") and not line.endswith("/"))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--against", help="another build directory, timed in the same rounds")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    kelvo = os.path.join(build, "bin", "kelvo")
    core = os.path.join(build, "bin", "kelvo-bench-revtree")
    repo = os.path.join(build, "bench-revtree-repo")
    programs = [("core", core, "kelvo", kelvo)]
    if args.against:
        other = os.path.abspath(args.against)
        programs.append(("core'", os.path.join(other, "bin", "kelvo-bench-revtree"),
                         "kelvo'", os.path.join(other, "bin", "kelvo")))
    with tempfile.TemporaryDirectory() as home:
        env = env_for(home)
        build_repo(repo, env)
        rev1, rev2 = "master~1", "master"
        expected = sorted(path_of(n) for n in range(FILES) if n % CHANGED_EVERY == 7)
        times = {"git": []}
        for core_name, _, kelvo_name, _ in programs:
            times[core_name] = []
            times[kelvo_name] = []
        phases = {core_name: [] for core_name, _, _, _ in programs}

        def one_round(keep):
            g, _ = timed(["git", "diff", "--stat", rev1, rev2], repo, env)
            if keep:
                times["git"].append(g)
            for core_name, core_path, kelvo_name, kelvo_path in programs:
                c, out = timed([core_path, ".", rev1, rev2], repo, env)
                k, report = run_program(kelvo_path, ["-r", rev1, "-r", rev2, "."], repo, env,
                                        home)
                if changed_files(report) != expected:
                    sys.exit(f"{kelvo_path}: the changed files are not the 200 changed ones")
                if keep:
                    times[core_name].append(json.loads(out)["seconds"])
                    times[kelvo_name].append(k)
                    phases[core_name].append(json.loads(out))

        one_round(False)  # warm the caches once
        for _ in range(args.runs):
            one_round(True)
    med = {name: statistics.median(t) for name, t in times.items()}
    for name in times:
        print(f"{name:6s} median {med[name] * 1000:7.1f} ms  {med[name] / med['git']:5.2f} x git")
    for core_name, runs in phases.items():
        for key in ("mounts", "compare"):
            print(f"  {core_name:5s} {key:8s} {statistics.median(p[key] for p in runs) * 1000:7.1f} ms")


if __name__ == "__main__":
    main()
