#!/usr/bin/env bash
# Times the patch view on a 100,000-line unified patch against the normal view of the same
# patch's two sides, in one run.
# usage: bench/gui/patch.sh [BUILD_DIR] [RUNS] [TIMEOUT]
# Needs Xvfb and GNU diff. The patch is the 100k pair of gen_pairs.py with its whole text as
# context (diff -U 100000), so that both views show every line of both files.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-5}
timeout=${3:-120}
shared=${KELVO_BENCH_TOOLS:-$here/../../../shared/bench}
pairs=$build/bench-pairs
[ -f "$pairs/manifest.json" ] || python3 "$shared/gen_pairs.py" "$pairs" >/dev/null
patch=$pairs/100k.patch
[ -f "$patch" ] || diff -U 100000 "$pairs/100k_a.txt" "$pairs/100k_b.txt" >"$patch"
printf '100k patch: %s lines, %s bytes\n' "$(wc -l <"$patch")" "$(wc -c <"$patch")"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
run() {
  local label=$1
  shift
  printf '%s: ' "$label"
  HOME=$home python3 "$shared/gui_time.py" -n "$runs" --timeout "$timeout" -- "$@" 2>&1 |
    awk '/^ *ready \(s\) / && $4 ~ /^[0-9.]+$/ {printf "ready %ss (median) ", $4} /^ *peak RSS \(MiB\) / && $5 ~ /^[0-9.]+$/ {printf "peak %s MiB ", $5}
         /TIMEOUT/ {t = 1} END {if (t) printf "timed out"; print ""}'
}
kelvo=$build/bin/kelvo
# Alternating, so that a change in the machine's load touches both alike.
for round in 1 2; do
  run "patch view  (round $round)" "$kelvo" "$patch"
  run "normal view (round $round)" "$kelvo" "$pairs/100k_a.txt" "$pairs/100k_b.txt"
done
