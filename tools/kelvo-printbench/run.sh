#!/usr/bin/env bash
# Times printing a 100,000-line comparison to PDF, beside a peer that does the same job from
# the same two files: GNU diff's side-by-side output typeset by groff's PDF device (Debian
# package groff; skipped when gropdf is missing). Usage: run.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=${1:?build directory}
work=${2:-$(mktemp -d)}
here=$(cd "$(dirname "$0")" && pwd)
gen=$here/../../../shared/bench/gen_pairs.py
[[ -f $gen ]] || gen=/work/shared/bench/gen_pairs.py
mkdir -p "$work"
[[ -f $work/pairs/100k_a.txt ]] || python3 "$gen" "$work/pairs" >/dev/null
a=$work/pairs/100k_a.txt b=$work/pairs/100k_b.txt

measure() { # label command...: wall seconds and peak RSS in MB, best of 3
  local label=$1; shift
  local best=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
    read -r s kb < "$work/time.txt"
    if [[ -z $best ]] || awk "BEGIN{exit !($s < ${best%% *})}"; then best="$s $((kb / 1024))"; fi
  done
  echo "$label: ${best%% *} s, ${best##* } MB"
  echo "${best%% *}" > "$work/$label.s"
}

echo "lines: $(wc -l < "$a") / $(wc -l < "$b")"
measure kelvo "$build/bin/kelvo-printbench" "$work/kelvo.pdf" "$a" "$b"
"$build/bin/kelvo-printbench" "$work/kelvo.pdf" "$a" "$b"
measure kelvo-generated "$build/bin/kelvo-printbench" "$work/gen.pdf" -lines 100000
if command -v gropdf >/dev/null; then
  peer() {
    { echo ".nf"; echo ".ll 11i"; diff -y -t -W 170 "$a" "$b" | sed -e 's/\\/\\e/g' -e "s/^[.']/\\\\\\&&/"; } |
      groff -Tpdf -P-l -P-pa4 > "$work/peer.pdf"
  }
  export -f peer; export a b work
  measure peer bash -c peer
  echo "ratio kelvo/peer: $(awk "BEGIN{printf \"%.2f\", $(cat "$work/kelvo.s") / $(cat "$work/peer.s")}")"
fi
