#!/usr/bin/env bash
# Builds kelvra-cli optimised (build-bench/) and times it against the
# standard tools on the same generated files in tmpfs, all in one run.
#
#   bash bench/run.sh [--runs N] [--only word,word] [--big] [--rss-only | --no-rss]
#                     [--markdown FILE] [--keep] [--dir TMPFS-DIR]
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

exec /usr/bin/python3 bench/bench.py --cli "$PWD/build-bench/cli/kelvra-cli" \
  --core-bench "$PWD/build-bench/bench/kelvra-core-bench" "$@"
