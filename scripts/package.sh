#!/usr/bin/env bash
# Builds the Debian packages from a built tree (CI's, by default build/; its
# programs are brought up to date, the tree configured first if need be) and
# checks them with lintian: the source package and every binary package, no
# error and no warning.
#   scripts/package.sh [BUILD_DIR]     packages in BUILD_DIR/debian-packages
# From a clean tree without a build, `dpkg-buildpackage -us -uc -b` builds them
# on its own (in ..).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
# The packaging brings the programs up to date itself: no tests built here.
QUILLFEN_TARGETS=none scripts/setup.sh "$build"
build=$(cd "$build" && pwd)
version=$(dpkg-parsechangelog -S Version)
out="$build/debian-packages"
stage="$out/quillfen-$version"

# The source package holds the checkout's own files: what git tracks and what
# it would (no build folders).
rm -rf "$out"
mkdir -p "$stage"
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C "$stage"
(cd "$out" && dpkg-source --build "quillfen-$version" >/dev/null)

jobs=$(($(nproc) < 2 ? $(nproc) : 2))
(cd "$stage" && QUILLFEN_BUILD_DIR="$build" DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1) ||
  { tail -40 "$out/build.log" >&2; echo "package: dpkg-buildpackage failed ($out/build.log)" >&2; exit 1; }

changes=("$out"/quillfen_"$version"_*.changes)
# Every tag down to the pedantic ones goes to lintian.txt; errors and
# warnings are shown and fail the build.
lintian --pedantic --display-info --fail-on error,warning "$out/quillfen_$version.dsc" "${changes[@]}" \
  >"$out/lintian.txt" 2>&1 || { grep -v '^[IPNO]: ' "$out/lintian.txt" >&2; exit 1; }
echo "package: lintian: no error, no warning; $(grep -c '^[IP]: ' "$out/lintian.txt") informational and pedantic tags in $out/lintian.txt"
rm -rf "$stage"
ls -1 "$out"/*.deb
