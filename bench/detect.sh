#!/usr/bin/env bash
# Measures code page detection on real texts from Debian packages: accuracy
# per code page, language and sample size, for our detector, ICU's and
# uchardet, on the same samples.
#
#   bash bench/detect.sh [--models]
#
# Fetches the packages with apt-get download into bench/out/detect/ (not in
# git), unpacks them, builds the corpus (bench/detect_corpus.py), runs
# kelvra-detect-bench over it and counts (bench/detect_report.py).
# --models first rebuilds core/detect_models.inc from the same packages
# (bench/detect_models.py), from the texts the corpus leaves out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh python3 uchardet
out=bench/out/detect
packages=(
  # translated manual pages
  manpages-ru manpages-uk manpages-pl manpages-cs manpages-hu manpages-ro manpages-de
  manpages-fr manpages-es manpages-it manpages-nl manpages-pt-br manpages-sv manpages-da
  manpages-fi manpages-el manpages-tr manpages-vi manpages-ja manpages-zh manpages-mk
  manpages-id
  # fortune cookies: proverbs, poetry, jokes
  fortunes-ru fortunes-pl fortunes-de fortunes-es fortunes-it fortunes-cs fortunes-zh
  fortunes-bg
  # translated documentation and help
  debian-reference-ja debian-reference-zh-cn debian-reference-zh-tw debian-reference-de
  debian-reference-fr debian-reference-it debian-reference-es debian-reference-pt
  debian-faq gnome-user-docs
  # message catalogues: user interface strings
  libc-l10n coreutils tar nano dpkg apt debconf-i18n util-linux-locales gnupg-l10n
  gettext gawk wget e2fsprogs parted passwd grep sed findutils diffutils bash
  aptitude-common vim-common iso-codes gnome-control-center-data evolution-common
  gnome-desktop3-data
)

mkdir -p "$out/debs" "$out/root"
if [ ! -e "$out/root/.done" ]; then
  (cd "$out/debs" && apt-get download "${packages[@]}")
  for deb in "$out"/debs/*.deb; do dpkg-deb -x "$deb" "$out/root"; done
  touch "$out/root/.done"
fi
if [ "${1:-}" = --models ]; then
  rm -f "$out/training-texts.pickle"
  python3 bench/detect_models.py "$out/root" core/detect_models.inc
fi
rm -rf "$out/corpus"
python3 bench/detect_corpus.py "$out/root" "$out/corpus"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKELVRA_BUILD_UI=OFF >/dev/null
cmake --build build-bench -j4 --target kelvra-detect-bench
build-bench/bench/kelvra-detect-bench "$out/corpus" > "$out/answers.tsv"
python3 bench/detect_report.py "$out/corpus" "$out/answers.tsv" --markdown "$out/table.md"
