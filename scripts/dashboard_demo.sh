#!/usr/bin/env bash
# The dashboard on the simulated station's records: builds what it needs,
# records a few runs with quillfen-run on simulated boards (a good one and
# some with faults, on three stations) when the store holds none yet, then
# serves the store and opens it in the browser. Ctrl+C stops it.
#   scripts/dashboard_demo.sh [quillfen-dashboard options...]
# The store: $QUILLFEN_RECORDS, else the station's own (records_path).
set -euo pipefail
cd "$(dirname "$0")/.."
options=("$@")

QUILLFEN_TARGETS="quillfen-dashboard quillfen-run quillfen-sim" scripts/setup.sh build

store="${QUILLFEN_RECORDS:-${XDG_DATA_HOME:-$HOME/.local/share}/quillfen/records.sqlite}"
if [ ! -s "$store" ]; then
  echo "dashboard_demo: recording some runs on simulated boards into $store (about a minute)" >&2
  for run in "st-1 healthy B-0001" "st-1 short-to-ground B-0002" "st-2 raw-too-high B-0003" \
             "st-2 healthy B-0003" "st-3 raw-out-of-range B-0004" "st-3 healthy B-0005"; do
    read -r station scenario label <<<"$run"
    QUILLFEN_RECORDS="$store" QUILLFEN_STATION="$station" \
      build/boardsim/quillfen-sim --scenario "$scenario" -- build/runner/quillfen-run --label "$label" -q >/dev/null || true
  done
fi

url="http://127.0.0.1:8470/"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xdg-open >/dev/null; then
  (sleep 1; xdg-open "$url" >/dev/null 2>&1) &
else
  echo "dashboard_demo: open $url in a browser" >&2
fi
exec build/dashboard/quillfen-dashboard --store "$store" "${options[@]}"
