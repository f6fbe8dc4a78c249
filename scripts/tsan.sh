#!/usr/bin/env bash
# Builds the threaded tests (sequence, map model and widget) with ThreadSanitizer
# and runs them. Races reported inside umockdev and GLib (whose futex-based
# locks TSan cannot see) are suppressed by tests/sequence/tsan.supp; nothing
# of the station's own code is.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build-tsan -DQUILLFEN_TSAN=ON -DQUILLFEN_BENCH=OFF
export TSAN_OPTIONS="suppressions=$PWD/tests/sequence/tsan.supp halt_on_error=1"
ctest --test-dir build-tsan --output-on-failure -j2 --timeout 300 -R '^(sequence_|map_|shell_)' "$@"
