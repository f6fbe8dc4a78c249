#!/usr/bin/env bash
# quillfen-run as a person at a terminal sees it, in tmux: the healthy board's
# report in colour, the live progress line during the touch test, Ctrl-C
# ending the run with the forced-stop notice and exit 3 within a reading
# cycle, and the board usable by the next run at once (same simulated board).
#   terminal_check.sh QUILLFEN_SIM QUILLFEN_RUN
set -euo pipefail
sim=$1 run=$2
session="quillfen-check-$$"
work=$(mktemp -d)
trap 'tmux kill-session -t "$session" 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work"

fail() { echo "terminal_check: $*" >&2; tmux capture-pane -p -t "$session" -S -80 >&2 || true; exit 1; }
# Waits up to $2 seconds for the pane (with escapes) to match the pattern $1.
wait_for() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    tmux capture-pane -p -e -t "$session" -S -200 | grep -qF -- "$1" && return 0
    sleep 0.2
  done
  fail "no '$1' within $2 s"
}

# bash runs the second station only after the first has handled Ctrl-C itself.
tmux new-session -d -s "$session" -x 160 -y 60 \
  "$sim --latency-us 1000 --finger-size 16 -- bash -c '$run --no-records; echo FIRST=\$?; $run --no-records; echo SECOND=\$?'; sleep 600"

wait_for $'\e[38;2;100;200;100m6.rawdata' 60        # a pass line in its green
wait_for "7. 已触摸" 30                              # the live progress line
stopped_at=$SECONDS
tmux send-keys -t "$session" C-c
wait_for "FIRST=3" 10
wait_for "强制取消测试！" 1
((SECONDS - stopped_at <= 4)) || fail "the stop took $((SECONDS - stopped_at)) s"
tmux capture-pane -p -t "$session" -S -200 | grep -q "^7     stopped" || fail "no summary row for the stopped test"

# The same board, at once: the second run passes.
wait_for "SECOND=0" 90
tmux capture-pane -p -t "$session" -S -400 | grep -qF "此块板子是好的，可以出货！" || fail "no verdict"
echo "terminal_check: colours, progress, Ctrl-C and the next run as expected"
