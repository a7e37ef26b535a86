#!/usr/bin/env bash
# Installs the Debian packages Kelvo needs to build, run and test.
# Idempotent: prints nothing and changes nothing when everything is present.
set -euo pipefail

packages=(
  # compiler and build
  g++ cmake ninja-build ccache make pkg-config
  # GUI
  qt6-base-dev qt6-qpa-plugins libgl-dev xvfb xauth fonts-dejavu-core
  # embedded interpreter, compression
  tcl8.6-dev tcl8.6 zlib1g-dev
  # print font, PDF checks, Type 1 fixtures, glyph list
  fonts-liberation poppler-utils qpdf fonts-urw-base35 aglfn python3-fonttools
  # checking the installed desktop entry
  desktop-file-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 socat
  # revision-control clients used by the tests
  git mercurial subversion cvs rcs fossil brz csh
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
