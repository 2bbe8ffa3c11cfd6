#!/usr/bin/env bash
# Installs Kelvra's Debian package into a clean root and checks it as a user
# would find it: both programs on PATH and starting, the desktop entry and
# metainfo valid, the icons, the manual pages clean, the completions working.
# Usage: install_test.sh PACKAGE.deb
#
# The root is made with `dpkg -x` (the package's files only, no maintainer
# scripts, no database): a full system root would need a Debian mirror and
# minutes to build. The libraries come from this machine, so first
# `dpkg --dry-run --install` proves that the package's dependencies (from
# dpkg-shlibdeps) are met by installed Debian packages, and ldd proves they
# are the ones the programs load.
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
bash "$here/../../scripts/setup.sh" desktop-file-utils appstream man-db zsh fish >&2

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
passed=0 failed=0
check() {  # check NAME COMMAND...: runs the command, counts and reports it
  local name=$1; shift
  local out
  if out=$("$@" 2>&1); then
    passed=$((passed + 1)); echo "ok   $name"
  else
    failed=$((failed + 1)); echo "FAIL $name"; sed 's/^/     /' <<<"$out"
  fi
}

echo "== dependencies and files"
check "dependencies are met by installed packages" dpkg --dry-run --install "$deb"
dpkg -x "$deb" "$root"
usr=$root/usr
export PATH=$usr/bin:$PATH
on_path() { [[ $(command -v kelvra) == "$usr/bin/kelvra" && $(command -v kelvra-cli) == "$usr/bin/kelvra-cli" ]]; }
check "kelvra and kelvra-cli are found on PATH" on_path
libraries_found() { ! ldd "$usr/bin/kelvra" "$usr/bin/kelvra-cli" | grep 'not found'; }
check "every library the programs need is found" libraries_found

echo "== the programs start"
version() { [[ $(kelvra-cli --version) == "kelvra-cli 4.0.0.0" ]]; }
check "kelvra-cli --version" version
split_join() {
  local work; work=$(mktemp -d -p "$root")
  seq 1 200000 >"$work/novel.txt"
  kelvra-cli split --bytes 256K "$work/novel.txt" &&
    kelvra-cli merge --plain -o "$work/joined.txt" "$work"/novel.txt_{1..5}.txt &&
    cmp "$work/novel.txt" "$work/joined.txt" && [[ ! -e $work/novel.txt_6.txt ]]
}
check "kelvra-cli splits a file in 256K pieces and joins them back" split_join
# No strip host: the window comes into view at once and waits for the user.
# Still running after three seconds means it got through its start.
window_starts() {
  local status=0
  QT_QPA_PLATFORM=offscreen KELVRA_STRIP_HOST= timeout 3 kelvra || status=$?
  [[ $status == 124 ]] || { echo "kelvra ended with status $status"; return 1; }
}
check "kelvra starts offscreen and keeps running" window_starts

echo "== desktop integration"
id=io.github.kelvra.Kelvra
check "desktop entry validates" desktop-file-validate "$usr/share/applications/$id.desktop"
check "metainfo validates" appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml"
icon_sizes() {
  [[ -s $usr/share/icons/hicolor/scalable/apps/$id.svg ]] || { echo "no SVG"; return 1; }
  local size png width height
  for size in 16 22 24 32 48 64 128 256; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    [[ -s $png ]] || { echo "missing $png"; return 1; }
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
      awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
    [[ $width == "$size" && $height == "$size" ]] || { echo "$png is ${width}x$height"; return 1; }
  done
}
check "icon: SVG and PNG 16 to 256 at their sizes" icon_sizes

echo "== manual pages"
for page in kelvra-cli kelvra; do
  man_clean() {
    local file=$usr/share/man/man1/$1.1.gz warnings
    [[ -s $file ]] || { echo "no $file"; return 1; }
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [[ -z $warnings ]] || { echo "$warnings"; return 1; }
  }
  check "man --warnings $page: no warnings" man_clean "$page"
done
man_opens() {
  # The way a user asks for it: by name, from the installed tree.
  local text
  text=$(MANPATH=$usr/share/man LC_ALL=C.UTF-8 MANWIDTH=80 man kelvra-cli 2>&1)
  for want in "EXIT STATUS" "--bytes SIZE" "文件大小小于或等于分割数" "Examples"; do
    grep -qiF -- "$want" <<<"$text" || { echo "no \"$want\" in the page"; return 1; }
  done
}
check "man kelvra-cli opens with options, exit statuses and messages" man_opens

echo "== completions"
bash_completes() {
  # Sourced as bash-completion would, then driven like <TAB> after the words.
  bash -c '
    source "$1"
    complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _kelvra_cli; echo "${COMPREPLY[*]}"; }
    [[ $(complete -p kelvra-cli) == "complete -F _kelvra_cli kelvra-cli" ]] || exit 1
    got=$(complete_words kelvra-cli split --b);        [[ $got == "--bytes" ]] || { echo "split --b: $got"; exit 1; }
    got=$(complete_words kelvra-cli me);               [[ $got == "merge" ]] || { echo "me: $got"; exit 1; }
    got=$(complete_words kelvra-cli --codepage 93);    [[ $got == "936 932" ]] || { echo "--codepage 93: $got"; exit 1; }
    got=$(complete_words kelvra-cli merge --span S ""); [[ -z $got ]] || { echo "span END: $got"; exit 1; }
  ' bash "$usr/share/bash-completion/completions/kelvra-cli"
}
check "bash: kelvra-cli split --b<TAB> completes to --bytes" bash_completes
fish_completes() {
  local got
  got=$(fish --no-config -c "source '$usr/share/fish/vendor_completions.d/kelvra-cli.fish'; complete -C 'kelvra-cli split --b'")
  [[ $got == --bytes* ]] || { echo "$got"; return 1; }
}
check "fish: kelvra-cli split --b<TAB> completes to --bytes" fish_completes
zsh_completes() {
  # An interactive zsh on a pseudo-terminal, given the line and a <TAB>.
  zsh -f -c '
    zmodload zsh/zpty
    zpty z zsh -f -i
    zpty -w z "PS1=\"> \"; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; kelvra-cli() { :; }"
    zpty -w -n z "kelvra-cli split --b"$'"'"'\t'"'"'
    out=""
    for i in {1..100}; do
      if zpty -r -t z line; then out+=$line; [[ $out == *"split --bytes"* ]] && break; else sleep 0.1; fi
    done
    zpty -d z
    [[ $out == *"split --bytes"* ]] || { print -r -- "${out[-300,-1]}"; exit 1; }
  ' zsh "$usr/share/zsh/vendor-completions"
}
check "zsh: kelvra-cli split --b<TAB> completes to --bytes" zsh_completes

echo "$passed passed, $failed failed"
((failed == 0))
