#!/usr/bin/env bash
# Runs the station on the simulated healthy board on the current X display and
# checks it as an operator would see it: the window title shows the board's
# firmware; after `u` on the sim's input the title says no device is found;
# after `p` it shows the firmware again; `q` ends the station.
#   demo_check.sh COMMAND [ARGS...]   (e.g. scripts/demo.sh, or quillfen-sim ... -- quillfen)
set -euo pipefail

CONNECTED="TarnwickPlus(FW=1.0[F=A2 V=00 B=AA]) - 设备已经连接"
NOT_FOUND="TarnwickPro - 未找到设备"
RECONNECTED="TarnwickPlus(Firmware Version 1.0) - 设备已经连接"

[ -n "${DISPLAY:-}" ] || { echo "demo_check: no X display (run it under xvfb-run -a)" >&2; exit 2; }
unset QT_QPA_PLATFORM  # the station draws on the X server

work=$(mktemp -d)
mkfifo "$work/keys"
exec 3<>"$work/keys"  # held open both ways: the sim never sees the end of its input
"$@" <"$work/keys" >"$work/output" 2>&1 &
pid=$!
cleanup() {
  if kill -TERM "$pid" 2>/dev/null; then
    sleep 1
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "demo_check: $*" >&2
  echo "--- titles on the display:" >&2
  titles >&2 || true
  echo "--- output of the sim and the station:" >&2
  cat "$work/output" >&2
  exit 1
}

# The UTF-8 titles of every window named like the station.
titles() {
  local id
  for id in $(xdotool search --name 'Tarnwick' 2>/dev/null); do
    xprop -id "$id" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
  done
}

# Waits up to $2 seconds for a window titled exactly $1.
expect_title() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    kill -0 "$pid" 2>/dev/null || fail "the station ended while waiting for \"$1\""
    titles | grep -qxF "$1" && { echo "demo_check: title \"$1\""; return 0; }
    sleep 0.2
  done
  fail "no window titled \"$1\" within $2 s"
}

# The README's command first brings the build up to date; the station's own
# clock starts once its process is there.
until pgrep -x quillfen >/dev/null; do
  kill -0 "$pid" 2>/dev/null || fail "the command ended before the station started"
  sleep 0.2
done
expect_title "$CONNECTED" 45
echo u >&3
expect_title "$NOT_FOUND" 15
echo p >&3
expect_title "$RECONNECTED" 15
echo q >&3
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "the station is still running 10 s after q"
wait "$pid" || true
echo "demo_check: the station connected, followed the unplug and replug, and quit"
