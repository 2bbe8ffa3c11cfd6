#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# one for a while, checking the core against the target's model.
# Usage: fuzz.sh [SECONDS_PER_TARGET]   (default 25)
# A failing input is kept in build-fuzz/artifacts/; rerun it with
#   build-fuzz/fuzz/TARGET build-fuzz/artifacts/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
bash scripts/setup.sh clang libclang-rt-14-dev
bash scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DKELVRA_WERROR=ON -DKELVRA_FUZZ=ON

mkdir -p build-fuzz/artifacts
# The targets' scratch files, in memory where there is a tmpfs; a timed run
# ends without cleaning up after itself.
scratch=$(mktemp -d /dev/shm/kelvra-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
for target in load_text_fuzz replace_fuzz split_fuzz span_merge_fuzz; do
  corpus=build-fuzz/corpus/$target
  log=build-fuzz/$target.log
  mkdir -p "$corpus"
  echo "== fuzz $target (${seconds} s)"
  if ! build-fuzz/fuzz/$target -max_total_time="$seconds" -max_len=4096 \
      -artifact_prefix=build-fuzz/artifacts/ "$corpus" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz target $target failed; log: $log" >&2
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log"
done
