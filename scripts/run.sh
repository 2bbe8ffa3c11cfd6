#!/usr/bin/env bash
# Sets up a new machine, builds Kelvra and starts the window program.
# Without a display it starts a virtual one (Xvfb) so the program still runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DKELVRA_WERROR=ON
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a ./build/ui/kelvra "$@"
fi
exec ./build/ui/kelvra "$@"
