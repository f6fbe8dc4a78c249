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
# A full-speed USB link by default, so the finger strokes the panel at a pace
# the eye can follow (about 80 ms a reading cycle); a later --latency-us wins.
exec build/boardsim/quillfen-sim --latency-us 1000 "$@" -- build/shell/quillfen
