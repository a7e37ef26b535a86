#!/usr/bin/env bash
# Times the diff window against other viewers on the generated pairs, in one run.
# usage: bench/gui/run.sh [BUILD_DIR] [RUNS] [TIMEOUT]
# Needs Xvfb; peers that are not installed are skipped (tkdiff: package tkcvs; meld; kdiff3).
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-3}
timeout=${3:-120}
shared=${KELVO_BENCH_TOOLS:-$here/../../../shared/bench}
pairs=$build/bench-pairs
[ -f "$pairs/manifest.json" ] || python3 "$shared/gen_pairs.py" "$pairs" >/dev/null
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for size in 10k 100k 1m; do
  for viewer in "$build/bin/kelvo" tkdiff meld kdiff3; do
    command -v "$viewer" >/dev/null || continue
    printf '%s %s: ' "$size" "$(basename "$viewer")"
    HOME=$home python3 "$shared/gui_time.py" -n "$runs" --timeout "$timeout" \
      --env GTK_OVERLAY_SCROLLING=0 -- "$viewer" "$pairs/${size}_a.txt" "$pairs/${size}_b.txt" 2>&1 |
      awk '/^ *ready \(s\) / && $4 ~ /^[0-9.]+$/ {printf "ready %ss (median) ", $4} /^ *peak RSS \(MiB\) / && $5 ~ /^[0-9.]+$/ {printf "peak %s MiB ", $5}
           /TIMEOUT/ {t = 1} END {if (t) printf "timed out"; print ""}'
  done
done
