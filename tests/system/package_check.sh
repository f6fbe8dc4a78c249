#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and packages it with cpack, and
# checks that each puts exactly the station's files where they belong.
#   package_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

expected=(
  bin/quillfen
  bin/quillfen-records
  bin/quillfen-run
  bin/quillfen-sim
  lib/udev/rules.d/70-quillfen.rules
  share/applications/quillfen.desktop
  share/icons/hicolor/128x128/apps/quillfen.png
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_check: $*" >&2; exit 1; }

# Compares a sorted file list with the expected one under a prefix.
same_files() {  # PREFIX LIST_FILE WHAT
  printf "$1%s\n" "${expected[@]}" | sort >"$work/want"
  sort "$2" >"$work/got"
  diff -u "$work/want" "$work/got" >&2 || fail "$3 does not hold exactly the station's files"
}

# cmake --install
cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f -o -type l | sed 's|^\./||') >"$work/installed"
same_files "" "$work/installed" "cmake --install"
"$work/prefix/bin/quillfen-sim" --list-scenarios | grep -q '^healthy ' || fail "the installed quillfen-sim does not run"
grep -qxF 'SUBSYSTEM=="usb", ATTRS{idVendor}=="03eb", ATTRS{idProduct}=="212c", TAG+="uaccess"' \
  "$work/prefix/lib/udev/rules.d/70-quillfen.rules" || fail "the udev rule does not name the bridge"
grep -qx 'Exec=quillfen' "$work/prefix/share/applications/quillfen.desktop" || fail "the menu entry does not run quillfen"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/prefix/share/applications/quillfen.desktop"
fi

# cpack -G DEB
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/package/*.deb)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' >"$work/packaged"
same_files "" "$work/packaged" "$(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libusb-1.0-0 libudev1 libboost-thread umockdev; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
echo "package_check: $(basename "$deb"), $(stat -c %s "$deb") bytes; Depends: $depends"
