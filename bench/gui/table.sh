#!/usr/bin/env bash
# The table view of a large CSV pair beside the text view of the same pair, in one run.
# usage: bench/gui/table.sh [BUILD_DIR] [RUNS] [ROWS]
# Prints, per view and run, the time until the first screenful was painted, the time until the
# whole comparison was shown and the peak memory of the process (kelvo-tablebench, offscreen),
# then the input size.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
runs=${2:-3}
rows=${3:-1000000}
pair=$build/bench-csv-$rows
[ -f "$pair/b.csv" ] || python3 "$here/gen_csv.py" "$pair" "$rows" 10
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
for run in $(seq "$runs"); do
  for view in table text; do
    HOME=$home QT_QPA_PLATFORM=offscreen "$build/bin/kelvo-tablebench" "$view" \
      "$pair/a.csv" "$pair/b.csv" 2>/dev/null | grep first-screen
  done
done
du -cm "$pair/a.csv" "$pair/b.csv" | awk '{printf "%s MiB %s\n", $1, $2}'
