#!/usr/bin/env bash
# Sets up a new machine, builds Kelvra and runs every test: the core, the
# command-line tool and the window (offscreen), then the core again under
# AddressSanitizer and UndefinedBehaviorSanitizer; last the Debian package:
# built, checked by lintian, installed into a clean root and tried there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen

echo "== build"
bash scripts/build.sh build -DKELVRA_WERROR=ON
echo "== tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== sanitizer build (ASan + UBSan)"
bash scripts/build.sh build-asan -DKELVRA_WERROR=ON -DKELVRA_SANITIZE=ON -DKELVRA_BUILD_UI=OFF
echo "== tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

echo "== Debian package"
deb=$(bash scripts/package.sh | tail -n 1)
echo "== the package installed into a clean root"
bash tests/package/install_test.sh "$deb"
