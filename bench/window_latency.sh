#!/usr/bin/env bash
# Measures how the window answers with large texts: the real window under
# Xvfb and openbox, real drops, keystrokes and clicks (xdotool), answers
# read from screenshots. See bench/window_latency.py for what it prints.
#
#   bash bench/window_latency.sh [--kelvra PATH] [--codes-mib N] [--case-mib N]
#                                [--replace-mib N] [--pages codes,case,replace]
#                                [--display N] [--codepage 65001|936]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh xvfb openbox xdotool xclip x11-apps x11-utils python3

cmake -S . -B build-window-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVRA_BUILD_CLI=OFF >/dev/null
cmake --build build-window-bench -j4 --target kelvra kelvra-drag-source

args=("$@")
have_kelvra=0
for a in "${args[@]}"; do [ "$a" = --kelvra ] && have_kelvra=1; done
((have_kelvra)) || args=(--kelvra "$PWD/build-window-bench/ui/kelvra" "${args[@]}")
exec /usr/bin/python3 bench/window_latency.py \
  --drag-source "$PWD/build-window-bench/bench/kelvra-drag-source" "${args[@]}"
