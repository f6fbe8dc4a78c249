#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#
#   fuzz/run.sh SECONDS [TARGET...]   build, then run each target for SECONDS
#   fuzz/run.sh --build               build only
#   fuzz/run.sh --run SECONDS [TARGET...]  run what was built (parallel runs
#                                     of different targets share one build)
#   fuzz/run.sh --replay              run every kept regression input once
#   fuzz/run.sh --seeds               rewrite fuzz/corpus/ from the simulated controller
#
# Targets: info_block messages diagnostic delta_stream capture. Build products, the growing corpora
# and crash artifacts go to $QUILLFEN_FUZZ_DIR (default build-fuzz/ at the top).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QUILLFEN_FUZZ_DIR:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++-14}
all_targets=(info_block messages diagnostic delta_stream capture)
# The access layer's sources as its CMakeLists.txt lists them.
mapfile -t access_sources < <(sed -nE 's/^[[:space:]]+([a-z_]+)\.cpp$/\1/p' "$root/access/CMakeLists.txt")
boardsim_sources=(controller messages selftest diagnostic_pages delta_stream)
# The capture target reads files, not the controller: it links the capture reader instead,
# and the access layer, whose rules the decoder judges a capture by.
capture_sources=(capture_read bridge_capture capture_checks capture_frames capture_decode replay_board)

common=(-std=c++17 -g -O1 -Wall -Wextra -Werror -fno-omit-frame-pointer -I"$root"
        $(pkg-config --cflags libusb-1.0))
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all)

build() {
  mkdir -p "$out/obj"
  local objects=()
  for s in "${access_sources[@]}"; do
    "$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer-no-link -c "$root/access/$s.cpp" \
      -o "$out/obj/$s.o"
    objects+=("$out/obj/$s.o")
  done
  for t in info_block messages diagnostic delta_stream; do
    "$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root/fuzz/${t}_fuzz.cpp" \
      "${objects[@]}" $(pkg-config --libs libusb-1.0) -o "$out/${t}_fuzz"
  done
  local capture_files=()
  for s in "${capture_sources[@]}"; do capture_files+=("$root/boardsim/capture/$s.cpp"); done
  "$cxx" "${common[@]}" "${sanitize[@]}" -fsanitize=fuzzer "$root/fuzz/capture_fuzz.cpp" \
    "${capture_files[@]}" "${objects[@]}" $(pkg-config --libs libusb-1.0) -o "$out/capture_fuzz"
}

seeds() {
  local sources=()
  for s in "${boardsim_sources[@]}"; do sources+=("$root/boardsim/model/$s.cpp"); done
  "$cxx" "${common[@]}" "$root/fuzz/make_seeds.cpp" "${sources[@]}" -o "$out/make_seeds"
  # corpus/capture holds capture files kept as they are; make_seeds writes the rest.
  rm -rf "$root/fuzz/corpus/info_block" "$root/fuzz/corpus/messages" "$root/fuzz/corpus/diagnostic" \
    "$root/fuzz/corpus/delta_stream"
  "$out/make_seeds" "$root/fuzz/corpus"
}

replay() {
  local status=0
  for t in "${all_targets[@]}"; do
    local dir="$root/fuzz/regressions/$t"
    [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] || continue
    "$out/${t}_fuzz" -runs=0 "$dir"/* || status=1
  done
  return $status
}

run() {
  local seconds=$1; shift
  local targets=("$@")
  [ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
  for t in "${targets[@]}"; do
    mkdir -p "$out/corpus/$t" "$out/artifacts"
    "$out/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
      -artifact_prefix="$out/artifacts/$t-" "$out/corpus/$t" "$root/fuzz/corpus/$t" \
      2>&1 | tee "$out/$t.log" | grep -E '^(#[0-9]+.*(DONE|pulse))|stat::|ERROR|SUMMARY' || true
  done
}

# A smaller quarantine than ASan's default keeps long runs light on a shared machine.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
mkdir -p "$out"
case "${1:-}" in
  --build) build ;;
  --seeds) seeds ;;
  --replay) build; replay ;;
  --run) shift; run "$@" ;;
  ''|-h|--help) sed -n '2,13p' "$0"; exit 2 ;;
  *) seconds=$1; shift; build; run "$seconds" "$@" ;;
esac
