#!/usr/bin/env bash
# Builds the threaded tests (sequence, map model and widget, main window, log
# pane and the window tests' waits) with ThreadSanitizer and runs them. Races
# reported inside umockdev, GLib and Qt (uninstrumented, with futex-based
# locks TSan cannot see) are suppressed by tests/support/tsan.supp, which all
# of them share; nothing of the station's own code is. The tests' waits and
# CTest limits are five times the plain build's (their TIMEOUT wins over
# --timeout), so a slow wait fails with its state before CTest steps in.
set -euo pipefail
cd "$(dirname "$0")/.."

# Only the threaded tests' programs are built.
QUILLFEN_TARGETS="sequence_run_test sequence_control_test sequence_observer_test
  map_model_test map_widget_test shell_main_window_test shell_log_pane_test shell_waits_test" \
  scripts/setup.sh build-tsan -DQUILLFEN_TSAN=ON -DQUILLFEN_BENCH=OFF
export TSAN_OPTIONS="suppressions=$PWD/tests/support/tsan.supp halt_on_error=1"
ctest --test-dir build-tsan --output-on-failure -j2 --timeout 300 \
  -R '^(sequence_(run|control|observer)_test|map_(model|widget)_test|shell_(main_window|log_pane|waits)_test)' "$@"
