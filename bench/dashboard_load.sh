#!/usr/bin/env bash
# The dashboard as a process: its memory and CPU while idle (no page open,
# and with one page following the store), and a bounded load test with ab
# (apache2-utils): 50 concurrent clients on loopback, no request may fail.
#   bench/dashboard_load.sh BUILD_DIR STORE [REQUESTS [SELECTION]]
# STORE: a records file or the line's connection text; SELECTION: the
# period and filters the views are asked for, e.g.
# "since=2024-12-02&until=2024-12-31" for the line benchmark's last 30 days.
set -euo pipefail
build="$1"
store="$2"
requests="${3:-2000}"
selection="${4:-}"
command -v ab >/dev/null || { echo "dashboard_load: ab is missing (apt-get install apache2-utils)" >&2; exit 1; }

out=$(mktemp)
"$build/dashboard/quillfen-dashboard" --store "$store" --listen 127.0.0.1:0 >"$out" &
pid=$!
trap 'kill $pid 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 50); do grep -q http "$out" && break; sleep 0.1; done
url=$(grep -o 'http://[0-9.:]*/' "$out")

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
idle_cpu() {  # CPU seconds over $1 seconds
  local before after
  before=$(ticks); sleep "$1"; after=$(ticks)
  echo "scale=3; ($after - $before) / $(getconf CLK_TCK)" | bc
}

# Every view once, so that the figures are those of a server in use.
for path in "" "api/overview?$selection" "api/failures?$selection" "api/map?$selection" "api/runs?$selection"; do
  curl -s -o /dev/null "$url$path"
done
echo "memory after every view once: $(( $(rss_kb) / 1024 )) MB"
echo "CPU idle, no page open, 20 s: $(idle_cpu 20) s"
curl -s -N "${url}api/events" >/dev/null &
follower=$!
sleep 1
echo "CPU idle, one page following the store, 20 s: $(idle_cpu 20) s"
kill $follower

for path in "api/overview?$selection" "api/runs?page_size=50&$selection" "api/failures?$selection" "index.html"; do
  ab -q -n "$requests" -c 50 "$url$path" >"$out.ab" 2>&1 || true
  printf '%-24s %s; %s; %s\n' "$path" "$(grep -E '^Failed requests' "$out.ab")" \
    "$(grep -E '^Requests per second' "$out.ab" | sed 's/ *\[.*//')" \
    "$(grep -E '^ +95%' "$out.ab" | sed 's/^ *95% */p95 ms /')"
done
rm -f "$out.ab"
echo "memory after the load: $(( $(rss_kb) / 1024 )) MB"
