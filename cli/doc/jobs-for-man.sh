#!/bin/bash
# Writes the JOBS section of kelvra-cli's manual page (a help2man include
# file) from each job's --help, so the page lists every job and option the
# built program has.
# Usage: jobs-for-man.sh KELVRA_CLI OUTPUT
set -euo pipefail
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
records() { awk -f "$here/help-records.awk"; }
# Text for roff: backslashes doubled, dashes as minus signs, nothing that
# starts a line with a request character.
roff() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^[.']/\\\\\\&&/"; }

{
  echo "[JOBS]"
  "$cli" --help | records | while IFS=$'\037' read -r kind job _ desc; do
    [[ $kind == job ]] || continue
    echo ".SS $job"
    roff <<<"$desc"
    "$cli" "$job" --help | records | while IFS=$'\037' read -r kind names values desc; do
      case $kind in
        usage)
          echo ".PP"
          echo ".nf"
          # "kelvra-cli split [OPTIONS] FILE": the command bold, the
          # placeholders in italics.
          echo "\\fBkelvra\\-cli $job\\fR$(roff <<<"${names#* $job}" | sed -e 's/\([A-Z][A-Z.]*\)/\\fI\1\\fR/g')"
          echo ".fi" ;;
        note)
          echo ".PP"
          roff <<<"$desc:" ;;
        option)
          [[ $names == "-h --help" ]] && continue
          echo ".TP"
          printf '\\fB%s\\fR' "$(sed 's/ /, /' <<<"$names" | roff)"
          [[ -n $values ]] && printf ' \\fI%s\\fR' "$(roff <<<"$values")"
          echo
          roff <<<"$desc" ;;
        arg)
          echo ".TP"
          printf '\\fI%s\\fR' "$(roff <<<"$names")"
          [[ -n $values ]] && printf ' %s' "$(roff <<<"$values")"
          echo
          roff <<<"$desc" ;;
      esac
    done
  done
} >"$2"
