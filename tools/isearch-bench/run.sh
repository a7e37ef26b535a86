#!/usr/bin/env bash
# Incremental search over a 1,000,000-line pane: the time of each keystroke and the time to the
# last hit, beside grep -c on the same file in the same run. The word occurs on five lines
# spread over the file, the last one at its end; a second word occurs nowhere (the keystroke
# that finds nothing searches the whole text). Usage: run.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?build directory}
work=${2:-$(mktemp -d)}
mkdir -p "$work"
file=$work/isearch-1m.txt
if [[ ! -f $file ]]; then
  awk 'BEGIN {
         srand(7)
         split("alpha beta gamma delta epsilon kappa lambda omicron sigma tau", w, " ")
         for (i = 1; i <= 1000000; i++) {
           line = sprintf("%7d", i)
           for (k = 0; k < 8; k++) line = line " " w[int(rand() * 10) + 1]
           if (i % 200000 == 0) line = line " Zebrafish"
           print line
         }
       }' > "$file"
fi
echo "file: $(wc -l < "$file") lines, $(du -m "$file" | cut -f1) MB"

best() { # command...: the best wall time of 5 runs in ms, and what the command printed
  local start end ms best=""
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" > "$work/out.txt" || true
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    if [[ -z $best ]] || (( ms < best )); then best=$ms; fi
  done
  echo "$best ms, count $(cat "$work/out.txt")"
}

export QT_QPA_PLATFORM=offscreen
echo "== kelvo, lower case (any case matches): zebrafish"
"$build/bin/kelvo-isearchbench" "$file" zebrafish 2>/dev/null
echo "== kelvo, with a capital (exact case): Zebrafish"
"$build/bin/kelvo-isearchbench" "$file" Zebrafish 2>/dev/null
echo "== kelvo, no hit: zebu"
"$build/bin/kelvo-isearchbench" "$file" zebu 2>/dev/null
echo "== grep -ci zebrafish: $(best grep -ci zebrafish "$file")"
echo "== grep -c Zebrafish:  $(best grep -c Zebrafish "$file")"
echo "== grep -c zebu:       $(best grep -c zebu "$file")"
