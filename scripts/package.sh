#!/usr/bin/env bash
# Builds Kelvra's Debian package and checks it with lintian.
# Usage: package.sh [BUILD_DIR]     (default build-deb)
# Prints the path of the package on its last line.
#
# The package gets a build tree of its own, compiled with Debian's hardening
# flags (dpkg-buildflags) and without the tests, so what is shipped is built
# the way Debian builds its own packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh dpkg-dev lintian >&2

dir=${1:-build-deb}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake reads CXXFLAGS and LDFLAGS only; the fortify define is in CPPFLAGS.
# Fortified glibc marks fchown warn_unused_result, which GCC reports even
# where the code discards the result on purpose with (void).
export CXXFLAGS="$CPPFLAGS $CXXFLAGS -Wno-unused-result"
jobs=$(nproc)
((jobs > 4)) && jobs=4
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVRA_WERROR=ON \
  -DKELVRA_BUILD_TESTS=OFF >&2
cmake --build "$dir" -j "$jobs" >&2

rm -f "$dir"/kelvra_*.deb
(cd "$dir" && cpack -G DEB) >&2
deb=$(ls "$dir"/kelvra_*.deb)

# An error fails the build; warnings and infos are shown for a person to weigh.
echo "== lintian $deb" >&2
lintian --fail-on error --info "$deb" >&2
echo "$deb"
