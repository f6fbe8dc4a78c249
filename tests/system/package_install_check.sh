#!/usr/bin/env bash
# Installs the built packages as a line's administrator would (as root, apt
# resolving their dependencies and dpkg installing them), checks that the
# programs run from their installed paths, that the units pass systemd's
# checks and that the dashboard runs as its service runs it, then purges them
# and checks that nothing of them is left.
#   package_install_check.sh PACKAGE_DIR     (scripts/package.sh's output)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$(cd "$1" && pwd)

fail() { echo "package_install_check: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installing packages needs root"

debs=()
packages=()
for deb in "$dir"/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  [[ $name == *-dbgsym ]] && continue
  debs+=("$deb")
  packages+=("$name")
done
((${#debs[@]})) || fail "no packages in $dir"
dashboard=false
[[ " ${packages[*]} " == *" quillfen-dashboard "* ]] && dashboard=true

work=$(mktemp -d)
chmod 0755 "$work"  # the dashboard's unprivileged user reads the store in it
dashboard_pid=""
cleanup() {
  [ -n "$dashboard_pid" ] && kill "$dashboard_pid" 2>/dev/null || true
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Whatever carries the station's name in the system's folders (but logs,
# apt's cache and man's cache of formatted pages, which reading one fills).
traces() {
  find /etc /usr /var /opt -xdev \( -path /var/log -o -path /var/cache/apt -o -path /var/cache/man \) \
    -prune -o \
    -iname '*quillfen*' -print 2>/dev/null | sort
}
for p in "${packages[@]}"; do
  ! dpkg-query -W "$p" >/dev/null 2>&1 || fail "$p is installed already: purge it first"
done
traces >"$work/before"

# Installing -------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }

programs=(quillfen quillfen-run quillfen-records quillfen-sim)
$dashboard && programs+=(quillfen-dashboard)
for program in "${programs[@]}"; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
  ! ldd "/usr/bin/$program" | grep -F 'not found' || fail "$program lacks a library"
  [ -f "/usr/share/man/man1/$program.1.gz" ] || fail "$program has no manual page"
done
grep -q 'ATTRS{idVendor}=="03eb", ATTRS{idProduct}=="212c", TAG+="uaccess"' \
  /usr/lib/udev/rules.d/70-quillfen.rules || fail "the udev rule does not name the bridge"
desktop-file-validate /usr/share/applications/quillfen.desktop 2>/dev/null ||
  ! command -v desktop-file-validate >/dev/null || fail "the menu entry is not valid"

# The tools on the simulated board: a run recorded, then read back.
mkdir -m 0755 "$work/store" && mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" QUILLFEN_RECORDS="$work/store/records.sqlite"
export QUILLFEN_STATION=package-check
quillfen-sim --list-scenarios | grep -q '^healthy ' || fail "quillfen-sim lists no healthy board"
quillfen-sim -- quillfen-run --quiet >"$work/run.log" 2>&1 ||
  { cat "$work/run.log" >&2; fail "quillfen-run did not pass the simulated healthy board"; }
quillfen-records list | grep -q ' pass .*package-check' || fail "quillfen-records does not list the run"
chmod 0644 "$QUILLFEN_RECORDS"

# The station's window, from its installed path, on a virtual X server.
if command -v xvfb-run >/dev/null; then
  xvfb-run -a "$here/demo_check.sh" /usr/bin/quillfen-sim --latency-us 1000 -- /usr/bin/quillfen ||
    fail "the installed station does not come up on the simulated board"
fi

# systemd's own checks of the units (a unit's programs and manual pages must exist).
verify() {  # WHAT [systemd-analyze arguments...]
  local what=$1 complaints
  shift
  complaints=$(systemd-analyze "$@" 2>&1) && [ -z "$complaints" ] ||
    fail "systemd-analyze verify complains about $what: $complaints"
}
verify "the sync timer" --user verify /usr/lib/systemd/user/quillfen-records-sync.{timer,service}
if $dashboard; then
  unit=$(dpkg -L quillfen-dashboard | grep '/system/quillfen-dashboard\.service$')
  verify "the dashboard's unit" verify "$unit"
  # Its confinement stays where it is: an exposure of 1.1 out of 10 today.
  systemd-analyze security --offline=true --threshold=15 "$unit" \
    >"$work/security" 2>&1 || { cat "$work/security" >&2; fail "the dashboard's service is less confined"; }
fi
grep -qx 'ExecStart=/usr/bin/quillfen-records sync' /usr/lib/systemd/user/quillfen-records-sync.service ||
  fail "the sync timer's service does not run quillfen-records sync"

# The dashboard as its unit runs it: the unit's environment file, condition
# and command line, the token as a credential, as a user that is not root.
unit_value() { sed -n "s/^$1=//p" "$unit"; }
# Expands a unit's command line the way systemd does for these words: %d,
# and ${NAME} as one word holding NAME's value.
unit_command() {
  local word
  for word in $(unit_value "$1" | sed "s|%d|$work/credentials|g"); do
    if [[ $word =~ ^\$\{([A-Z_]+)\}$ ]]; then
      printf '%s\0' "${!BASH_REMATCH[1]}"
    else
      printf '%s\0' "$word"
    fi
  done
}
if $dashboard; then
  token=/etc/quillfen/dashboard/token
  [ "$(stat -c %a:%U "$token")" = 600:root ] || fail "the dashboard's token is not root's alone"
  [ "$(unit_value LoadCredential)" = dashboard:/etc/quillfen/dashboard ] ||
    fail "the unit does not take its credentials from /etc/quillfen/dashboard"
  conf=$(unit_value EnvironmentFile)
  [ "$conf" = /etc/quillfen/dashboard.conf ] || fail "the unit reads $conf"
  # ExecCondition=/bin/sh -c '...' with $$ for the shell's $.
  condition=$(unit_value ExecCondition | sed "s/^[^']*'//; s/'\$//; s/\\$\\$/\$/g")
  ! (set -a && . "$conf" && sh -c "$condition") 2>/dev/null || fail "the unit would start without a store"
  port=$((20000 + RANDOM % 20000))
  sed -i "s|^STORE=.*|STORE=$QUILLFEN_RECORDS|; s|^LISTEN=.*|LISTEN=127.0.0.1:$port|" "$conf"
  install -d -m 0700 -o nobody "$work/credentials"
  for file in /etc/quillfen/dashboard/*; do
    install -m 0400 -o nobody "$file" "$work/credentials/dashboard_$(basename "$file")"
  done
  (set -a && . "$conf" && sh -c "$condition") || fail "the unit would not start with a store"
  mapfile -d '' command < <(set -a && . "$conf" && unit_command ExecStart)
  environment=$(unit_value Environment | sed "s|%d|$work/credentials|g")
  (set -a && . "$conf" && export "$environment" &&
    exec setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs "${command[@]}") \
    >"$work/dashboard.log" 2>&1 &
  dashboard_pid=$!
  url="http://127.0.0.1:$port"
  for _ in $(seq 100); do
    grep -q "on $url/" "$work/dashboard.log" && break
    kill -0 "$dashboard_pid" 2>/dev/null || break
    sleep 0.2
  done
  grep -q "on $url/" "$work/dashboard.log" ||
    { cat "$work/dashboard.log" >&2; fail "the dashboard's service command did not start"; }
  status() { curl -s -o "$work/answer" -w '%{http_code}' "$@"; }
  [ "$(status "$url/api/overview")" = 401 ] || fail "the dashboard answers without its token"
  [ "$(status -H "Cookie: quillfen_token=$(cat "$token")" "$url/api/overview")" = 200 ] ||
    fail "the dashboard refuses its own token: $(cat "$work/answer")"
  grep -q package-check "$work/answer" || fail "the dashboard does not serve the store's run"
  echo "package_install_check: the dashboard's service command served the run at $url to its token alone"
  kill "$dashboard_pid"
  wait "$dashboard_pid" || fail "the dashboard did not end cleanly on SIGTERM"
  dashboard_pid=""
fi

# Purging ----------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
traces >"$work/after"
diff -u "$work/before" "$work/after" >&2 || fail "purging left the files above behind"
echo "package_install_check: ${packages[*]} installed, ran and purged without a trace"
