#!/usr/bin/env bash
# Builds kelvra-cli optimised (build-bench/) and times it against the
# standard tools on the same generated files in tmpfs, all in one run.
#
#   bash bench/run.sh [--runs N] [--only word,word] [--big] [--rss-only | --no-rss]
#                     [--markdown FILE] [--keep] [--dir TMPFS-DIR] [--baseline REV]
#
# --baseline REV builds kelvra-cli as it was at the git revision REV (in
# build-bench/baseline/) and times it beside the peers on every job it can
# run: a change against the code before it, on the same files, in one run.
#
# Needs about 4 GiB free in /dev/shm, and on disk under build-bench/ 3 GiB
# for the peak RSS pass on 1 GiB texts (about 17 GiB with --big, which adds
# 8 GiB texts). Installs its own tools when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh hyperfine time perl python3 coreutils libc-bin mawk

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKELVRA_BUILD_UI=OFF >/dev/null
cmake --build build-bench -j4 --target kelvra-cli kelvra-core-bench

args=()
while (($#)); do
  if [[ $1 == --baseline ]]; then
    rev=$(git rev-parse --verify "${2:?--baseline needs a revision}^{commit}")
    src=build-bench/baseline/$rev
    if [[ ! -x $src/build/cli/kelvra-cli ]]; then
      rm -rf "$src" && mkdir -p "$src/tree"
      git archive "$rev" | tar -x -C "$src/tree"
      cmake -S "$src/tree" -B "$src/build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKELVRA_BUILD_UI=OFF >/dev/null
      cmake --build "$src/build" -j4 --target kelvra-cli
    fi
    args+=(--baseline "$PWD/$src/build/cli/kelvra-cli")
    shift 2
  else
    args+=("$1")
    shift
  fi
done

exec /usr/bin/python3 bench/bench.py --cli "$PWD/build-bench/cli/kelvra-cli" \
  --core-bench "$PWD/build-bench/bench/kelvra-core-bench" ${args[@]+"${args[@]}"}
