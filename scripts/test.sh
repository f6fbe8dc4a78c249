#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (packages, build) and runs the whole test
# suite: every test in the normal build, its Debian packages (built, checked,
# installed and purged), then the non-window tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded ones under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build
ctest --test-dir build --output-on-failure -j2 --timeout 300

# The README's first command on a headless X server: the station comes up
# connected to the simulated board and follows an unplug and a replug.
# Its clock starts once the station is up (the command first checks the build).
xvfb-run -a timeout 300 tests/system/demo_check.sh scripts/demo.sh

# The Debian packages from the tree just built, checked by lintian, then
# installed on this machine, run and purged.
scripts/package.sh build
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo tests/system/package_install_check.sh build/debian-packages

scripts/setup.sh build-asan -DQUILLFEN_GUI=OFF -DQUILLFEN_SANITIZE=ON -DQUILLFEN_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug
ctest --test-dir build-asan --output-on-failure -j2 --timeout 300

scripts/tsan.sh
