#!/usr/bin/env bash
# Refuses an #include of a header from a layer a folder may not depend on.
# Dependencies point one way: front ends (shell, runner, tools) -> station
# -> line -> analysis -> records -> sequence -> mapview's model and access;
# a front end never includes another front end's folder. The line's store
# uploads the station's records and reads the line's figures through the
# analyses, which read either store. The simulated board stands on its
# own but for the capture decoder, which judges a capture by the access
# layer's rules and the map model's raw-data range; inside it the board
# model and the usbfs emulation meet only at usb_function.h, and only the
# quillfen-sim program (sim/) sees every part.
# Run by the build (target layer_check); prints each offending line.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [access]="access"
  [boardsim/model]="boardsim/model boardsim/usb_function.h"
  [boardsim/usbfs]="boardsim/usbfs boardsim/usb_function.h"
  [boardsim/capture]="boardsim/capture boardsim/model boardsim/usbfs/usbmon.h boardsim/usb_function.h access mapview/map_model.h"
  [boardsim/sim]="boardsim"
  [mapview]="mapview"
  [sequence]="sequence access mapview"
  [records]="records sequence access mapview"
  [analysis]="analysis records sequence access mapview"
  [line]="line analysis records sequence access mapview"
  [station]="station line analysis records sequence access mapview"
  [runner]="runner station line analysis records sequence access mapview"
  [tools]="tools station line analysis records sequence access mapview"
  [shell]="shell station line analysis records sequence access mapview res"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:*:}")
    [[ "$header" == */* ]] || continue   # a file's own neighbours
    ok=0
    for prefix in ${allowed[$folder]}; do
      [[ "$header" == "$prefix" || "$header" == "$prefix"/* ]] && ok=1
    done
    if ((!ok)); then
      echo "layer check: $line  ($folder/ may not include $header)" >&2
      status=1
    fi
  done < <(grep -rnE '^#include "' "$folder" --include='*.h' --include='*.cpp' || true)
done
exit $status
