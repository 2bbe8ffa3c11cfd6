#!/usr/bin/env bash
# Measures code page detection on real texts from Debian packages: accuracy
# per code page and sample size, for our detector and for ICU's.
#
#   bash bench/detect.sh
#
# Fetches the packages with apt-get download into bench/out/detect/ (not in
# git), unpacks them, builds the corpus (bench/detect_corpus.py) and runs
# kelvra-detect-bench over it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh python3
out=bench/out/detect
packages=(manpages-zh manpages-ja manpages-de manpages-fr manpages-es manpages-it
          manpages-pl manpages-ru manpages-nl manpages-pt libc-l10n coreutils tar
          nano dpkg apt debconf-i18n)

mkdir -p "$out/debs" "$out/root"
if [ ! -e "$out/root/.done" ]; then
  (cd "$out/debs" && apt-get download "${packages[@]}")
  for deb in "$out"/debs/*.deb; do dpkg-deb -x "$deb" "$out/root"; done
  touch "$out/root/.done"
fi
rm -rf "$out/corpus"
python3 bench/detect_corpus.py "$out/root" "$out/corpus"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKELVRA_BUILD_UI=OFF >/dev/null
cmake --build build-bench -j4 --target kelvra-detect-bench
build-bench/bench/kelvra-detect-bench "$out/corpus"
# uchardet, where installed (apt-get install uchardet), on the same samples.
if command -v uchardet >/dev/null; then python3 bench/detect_uchardet.py "$out/corpus"; fi
