#!/usr/bin/env bash
# Times kelvo-archive against zip/unzip and tar/gzip on one tree, in the same run, and prints
# medians and ratios. Usage: bench.sh KELVO-ARCHIVE [TREE] [RUNS]
# The default tree is Tcl's script library (a few hundred text files).
set -euo pipefail
tool=$(realpath "$1")
tree=$(realpath "${2:-/usr/share/tcltk/tcl8.6}")
runs=${3:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export SOURCE_DATE_EPOCH=1700000000
one=$(cd "$tree" && find . -type f -name '*.tcl' | sort | head -1 | sed 's|^\./||')

median() { # command...: median wall time in ms over $runs runs
  local times=()
  for ((i = 0; i < runs; i++)); do
    local t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    local t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p" | awk '{printf "%.2f", $1 / 1000}'
}

k_build=$(median "$tool" build "$tree" t.kit)
z_build=$(median sh -c "rm -f t.zip; cd '$tree' && zip -q -r -9 '$work/t.zip' ."; )
g_build=$(median tar -C "$tree" -czf t.tgz .)
k_cat=$(median "$tool" cat t.kit "$one")
z_cat=$(median unzip -p t.zip "$one")
g_cat=$(median tar -xzOf t.tgz "./$one")
k_list=$(median "$tool" list t.kit)
z_list=$(median unzip -l t.zip)
g_list=$(median tar -tzf t.tgz)

printf 'tree %s: %s files, %s bytes; runs %s\n' "$tree" "$(find "$tree" -type f | wc -l)" \
  "$(find "$tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')" "$runs"
printf 'size     kit %s  zip %s  tgz %s\n' "$(stat -c %s t.kit)" "$(stat -c %s t.zip)" "$(stat -c %s t.tgz)"
for op in build cat list; do
  k=k_$op z=z_$op g=g_$op
  printf '%-6s ms  kit %6s  zip %6s  tgz %6s   kit/zip %s  kit/tgz %s\n' "$op" "${!k}" "${!z}" "${!g}" \
    "$(awk "BEGIN {printf \"%.2f\", ${!k} / ${!z}}")" "$(awk "BEGIN {printf \"%.2f\", ${!k} / ${!g}}")"
done
