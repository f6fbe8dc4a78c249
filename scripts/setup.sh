#!/usr/bin/env bash
# Installs the Debian packages the station needs (only those missing), then
# configures and builds it. Quick and silent when everything is in place.
#   scripts/setup.sh [BUILD_DIR [extra cmake args...]]
#   QUILLFEN_TARGETS="a b" scripts/setup.sh ...   builds only those targets
#   QUILLFEN_TARGETS=none scripts/setup.sh ...    installs and configures only
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libusb-1.0-0-dev libboost-thread-dev libboost-dev libudev-dev
  umockdev libumockdev-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wqy-microhei fonts-liberation xvfb xauth
  x11-utils xdotool dpkg-dev tmux
  debhelper help2man lintian  # scripts/package.sh builds and checks the Debian packages
  libsqlite3-dev python3-junitparser
  libpq-dev postgresql
  tshark wireshark-common  # tshark and editcap read and cut the trace tests' captures
  chromium chromium-driver python3-selenium  # the dashboard's browser test
  apache2-utils  # ab, the dashboard's load test
  r-base-core r-cran-spc   # reference run lengths for the process-control tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The checkout's own builds treat warnings as errors. A build folder is
# configured again whenever it was configured with other options.
build="${1:-build}"
shift || true
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFEN_WERROR=ON "$@")
stamp="$build/.setup-options"
if [ ! -f "$build/CMakeCache.txt" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${options[*]}" ]; then
  cmake -S . -B "$build" "${options[@]}" >/dev/null
  echo "${options[*]}" >"$stamp"
fi
# QUILLFEN_TARGETS="a b" builds only those targets; "none" builds nothing.
[ "${QUILLFEN_TARGETS:-}" = none ] && exit 0
targets=()
for t in ${QUILLFEN_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" "${targets[@]}" -j"$(nproc)" -- --no-print-directory >/dev/null
