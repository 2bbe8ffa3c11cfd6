#!/usr/bin/env bash
# Sets up a new machine, builds Kelvra and runs every test: the core, the
# command-line tool and the window (offscreen); then all of them again under
# AddressSanitizer and UndefinedBehaviorSanitizer; the core and the window
# (whose long work runs on a worker thread) under ThreadSanitizer; each fuzz
# target for a short while (scripts/fuzz.sh); last the Debian package: built,
# checked by lintian, installed into a clean root and tried there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen

# Line tables are all a failure's stack needs; full debug information makes
# each of the three builds below a fifth slower, and on two cores they are
# most of the run.
lines_only=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

echo "== build"
bash scripts/build.sh build "${lines_only[@]}" -DKELVRA_WERROR=ON
echo "== tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== sanitizer build (ASan + UBSan)"
bash scripts/build.sh build-asan "${lines_only[@]}" -DKELVRA_WERROR=ON -DKELVRA_SANITIZE=ON -DKELVRA_BUILD_UI=ON
echo "== tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

echo "== ThreadSanitizer build (core and window)"
bash scripts/build.sh build-tsan "${lines_only[@]}" -DKELVRA_WERROR=ON -DKELVRA_TSAN=ON -DKELVRA_BUILD_CLI=OFF
echo "== tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)"

echo "== fuzzing"
bash scripts/fuzz.sh "${KELVRA_FUZZ_SECONDS:-25}"

echo "== Debian package"
deb=$(bash scripts/package.sh | tail -n 1)
echo "== the package installed into a clean root"
bash tests/package/install_test.sh "$deb"
