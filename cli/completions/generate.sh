#!/bin/bash
# Writes the bash, zsh and fish completions of kelvra-cli from the
# program's own --help and each job's, so the completions know every job
# and option the built program has.
# Usage: generate.sh KELVRA_CLI OUTPUT_DIR
#   writes OUTPUT_DIR/kelvra-cli.bash, OUTPUT_DIR/_kelvra-cli (zsh) and
#   OUTPUT_DIR/kelvra-cli.fish
set -euo pipefail
cli=$1
out=$2
mkdir -p "$out"

# Code pages offered after --codepage: the ones users of Chinese, Japanese
# and Korean text meet most, then Western and UTF-8.
codepages="65001 936 950 932 949 1252"

here=$(cd "$(dirname "$0")" && pwd)
records() { awk -f "$here/../doc/help-records.awk"; }

top=$("$cli" --help | records)
jobs=$(awk -F'\037' '$1 == "job" { print $2 }' <<<"$top")
declare -A job_records
for job in $jobs; do
  job_records[$job]=$("$cli" "$job" --help | records)
done

field() { awk -F'\037' -v kind="$1" -v col="$2" '$1 == kind { print $col }'; }
# Value names that stand for files; their values complete as file names.
is_file_value() { [[ $1 == OUTPUT || $1 == FILE || $1 == MANIFEST ]]; }

# ------------------------------------------------------------------ bash
{
  echo "# bash completion for kelvra-cli                     -*- shell-script -*-"
  echo "# Generated from kelvra-cli's --help by cli/completions/generate.sh."
  echo
  echo "# The number of values the option \$2 of job \$1 takes (\"\" = top level)"
  echo "# and their kind: \"n file\", \"n cp\" or \"n none\"."
  echo "_kelvra_cli_values() {"
  echo "  case \$1:\$2 in"
  emit_values() {
    local job=$1 recs=$2 names values kind
    while IFS=$'\037' read -r names values; do
      [[ -z $values ]] && continue
      read -ra v <<<"$values"
      kind=none
      is_file_value "${v[0]}" && kind=file
      [[ ${v[0]} == CP ]] && kind=cp
      local pattern=""
      for n in $names; do pattern+="${pattern:+|}$job:$n"; done
      echo "    $pattern) echo \"${#v[@]} $kind\" ;;"
    done < <(awk -F'\037' '$1 == "option" { print $2 "\037" $3 }' <<<"$recs")
  }
  emit_values "" "$top"
  for job in $jobs; do emit_values "$job" "${job_records[$job]}"; done
  echo "    *) echo \"0 none\" ;;"
  echo "  esac"
  echo "}"
  echo
  echo "_kelvra_cli() {"
  echo "  local cur=\${COMP_WORDS[COMP_CWORD]}"
  echo "  local job=\"\" i=1 word count kind k scope"
  echo "  COMPREPLY=()"
  echo "  # The job is the first word that is neither an option nor its value."
  echo "  while ((i < COMP_CWORD)); do"
  echo "    word=\${COMP_WORDS[i]}"
  echo "    if [[ \$word == -* ]]; then"
  echo "      read -r count kind < <(_kelvra_cli_values \"\" \"\$word\")"
  echo "      ((i += count + 1))"
  echo "      continue"
  echo "    fi"
  echo "    job=\$word"
  echo "    break"
  echo "  done"
  echo "  # A value of the option k words back?"
  echo "  for ((k = 1; k <= 2 && COMP_CWORD - k > 0; k++)); do"
  echo "    word=\${COMP_WORDS[COMP_CWORD - k]}"
  echo "    [[ \$word == -* ]] || continue"
  echo "    scope=\"\""
  echo "    if [[ -n \$job ]] && ((COMP_CWORD - k > i)); then scope=\$job; fi"
  echo "    read -r count kind < <(_kelvra_cli_values \"\$scope\" \"\$word\")"
  echo "    if ((count >= k)); then"
  echo "      case \$kind in"
  echo "        file) compopt -o filenames 2>/dev/null"
  echo "              mapfile -t COMPREPLY < <(compgen -f -- \"\$cur\") ;;"
  echo "        cp) mapfile -t COMPREPLY < <(compgen -W \"$codepages\" -- \"\$cur\") ;;"
  echo "      esac"
  echo "      return 0"
  echo "    fi"
  echo "    break"
  echo "  done"
  echo "  local options words"
  echo "  case \$job in"
  printf '    "") options="%s"\n' "$(field option 2 <<<"$top" | tr '\n' ' ' | sed 's/ $//')"
  printf '        words="%s" ;;\n' "$(tr '\n' ' ' <<<"$jobs" | sed 's/ $//')"
  for job in $jobs; do
    recs=${job_records[$job]}
    printf '    %s) options="%s"\n' "$job" "$(field option 2 <<<"$recs" | tr '\n' ' ' | sed 's/ $//')"
    if [[ -n $(field arg 2 <<<"$recs") ]]; then
      printf '        words=@files ;;\n'
    else
      printf '        words="" ;;\n'
    fi
  done
  echo "    *) return 0 ;;"
  echo "  esac"
  echo "  if [[ \$cur == -* ]]; then"
  echo "    mapfile -t COMPREPLY < <(compgen -W \"\$options\" -- \"\$cur\")"
  echo "  elif [[ \$words == @files ]]; then"
  echo "    compopt -o filenames 2>/dev/null"
  echo "    mapfile -t COMPREPLY < <(compgen -f -- \"\$cur\")"
  echo "  else"
  echo "    mapfile -t COMPREPLY < <(compgen -W \"\$words\" -- \"\$cur\")"
  echo "  fi"
  echo "}"
  echo "complete -F _kelvra_cli kelvra-cli"
} >"$out/kelvra-cli.bash"

# ------------------------------------------------------------------ zsh
zsh_quote() {  # text for inside '...' and [...] of an _arguments entry
  local s=${1//\'/\'\\\'\'}
  s=${s//[/\\[}
  s=${s//]/\\]}
  s=${s//:/\\:}
  printf '%s' "$s"
}
zsh_entries() {  # the _arguments entries of one help's options and arguments
  local names values desc n action entry
  while IFS=$'\037' read -r kind names values desc; do
    d=$(zsh_quote "$desc")
    if [[ $kind == option ]]; then
      read -ra nm <<<"$names"
      read -ra v <<<"$values"
      local tail=""
      for value in "${v[@]}"; do
        action=" "
        is_file_value "$value" && action="_files"
        [[ $value == CP ]] && action="($codepages)"
        tail+=":$value:$action"
      done
      if ((${#nm[@]} > 1)); then
        local exclusions="(${nm[*]})"
        # help ends the command line: nothing else is offered after it
        [[ $names == "-h --help" ]] && exclusions="(- *)"
        printf "    '%s'{%s}'[%s]%s' \\\\\n" "$exclusions" "$(IFS=,; echo "${nm[*]}")" "$d" "$tail"
      else
        printf "    '%s[%s]%s' \\\\\n" "$names" "$d" "$tail"
      fi
    elif [[ $kind == arg ]]; then
      if [[ $values == "..." ]]; then
        printf "    '*:%s:_files' \\\\\n" "$names"
      else
        printf "    ':%s:_files' \\\\\n" "$names"
      fi
    fi
  done
}
{
  echo "#compdef kelvra-cli"
  echo "# zsh completion for kelvra-cli."
  echo "# Generated from kelvra-cli's --help by cli/completions/generate.sh."
  echo
  echo "_kelvra-cli() {"
  echo "  local curcontext=\$curcontext state state_descr line"
  echo "  typeset -A opt_args"
  echo "  _arguments -C \\"
  zsh_entries <<<"$top" | grep -v "^    ':" || true
  echo "    ': :->job' \\"
  echo "    '*:: :->args' && return 0"
  echo "  case \$state in"
  echo "    job)"
  echo "      local -a jobs"
  echo "      jobs=("
  while IFS=$'\037' read -r kind name _ desc; do
    [[ $kind == job ]] || continue
    printf "        '%s:%s'\n" "$name" "${desc//\'/\'\\\'\'}"
  done <<<"$top"
  echo "      )"
  echo "      _describe -t jobs 'job' jobs ;;"
  echo "    args)"
  echo "      case \$words[1] in"
  for job in $jobs; do
    echo "        $job)"
    echo "          _arguments \\"
    zsh_entries <<<"${job_records[$job]}" | sed 's/^/      /'
    echo "            && return 0 ;;"
  done
  echo "      esac ;;"
  echo "  esac"
  echo "  return 1"
  echo "}"
  echo
  echo "_kelvra-cli \"\$@\""
} >"$out/_kelvra-cli"

# ------------------------------------------------------------------ fish
fish_quote() { local s=${1//\\/\\\\}; printf '%s' "${s//\'/\\\'}"; }
fish_lines() {  # $1: the condition, then the records on standard input
  local condition=$1
  while IFS=$'\037' read -r kind names values desc; do
    local line="complete -c kelvra-cli -n '$condition'"
    if [[ $kind == option ]]; then
      for n in $names; do
        if [[ $n == --* ]]; then line+=" -l ${n#--}"; else line+=" -s ${n#-}"; fi
      done
      read -ra v <<<"$values"
      if ((${#v[@]})); then
        if is_file_value "${v[0]}"; then
          line+=" -r -F"
        elif [[ ${v[0]} == CP ]]; then
          line+=" -x -a '$codepages'"
        else
          line+=" -x"
        fi
      fi
      echo "$line -d '$(fish_quote "$desc")'"
    elif [[ $kind == arg ]]; then
      echo "$line -F"
    fi
  done
}
{
  echo "# fish completion for kelvra-cli."
  echo "# Generated from kelvra-cli's --help by cli/completions/generate.sh."
  echo "complete -c kelvra-cli -f"
  fish_lines __fish_use_subcommand <<<"$top"
  while IFS=$'\037' read -r kind name _ desc; do
    [[ $kind == job ]] || continue
    echo "complete -c kelvra-cli -n __fish_use_subcommand -a $name -d '$(fish_quote "$desc")'"
  done <<<"$top"
  for job in $jobs; do
    fish_lines "__fish_seen_subcommand_from $job" <<<"${job_records[$job]}"
  done
} >"$out/kelvra-cli.fish"
