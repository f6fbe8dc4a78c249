#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (packages, build) and starts the station
# on a simulated board. Arguments go to quillfen-sim, e.g.
#   scripts/demo.sh --scenario short-to-ground
#   scripts/demo.sh --list-scenarios
# While it runs, type u + Enter to unplug the board, p + Enter to plug it back.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build

case " $* " in
  *" --list-scenarios "*|*" --help "*|*" -h "*) exec build/boardsim/quillfen-sim "$@" ;;
esac
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display found; run it on a desktop, or headless with: xvfb-run -a scripts/demo.sh $*" >&2
  exit 1
fi
# By default a full-speed USB link and a finger that covers the panel in 126
# reading cycles of 100 to 150 ms: a stroke the eye can follow, 15 to 20 s.
# The options given win, as quillfen-sim takes the last of each.
exec build/boardsim/quillfen-sim --latency-us 1000 --finger-size 4 "$@" -- build/shell/quillfen
