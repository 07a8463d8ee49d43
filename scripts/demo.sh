#!/usr/bin/env bash
# Plays the plug-in's demo rig, a sphere of tissue falling freely, in the
# headless host: frames 1 to 24, one OBJ of the sphere per frame and the
# host's messages.log in the output folder (default demo-out/). Installs what
# is missing and builds the host and the plug-in (ORVANE_BUILD, default build/)
# first unless --no-build is given. Exits non-zero on any error record.
#
#   scripts/demo.sh [--no-build] [output folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_it=1
if [ "${1:-}" = "--no-build" ]; then
  build_it=0
  shift
fi
out="${1:-demo-out}"
build="${ORVANE_BUILD:-$root/build}"

if [ "$build_it" -eq 1 ]; then
  bash "$root/scripts/deps.sh"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  fi
  cmake --build "$build" -j "${ORVANE_JOBS:-$(nproc)}" --target orvane orvane-host
fi

# The plug-in's scripts/ folder beside it is searched for the demo procedure.
exec "$build/Platform/maya/host/orvane-host" --fail-on-error \
  --plugin "$build/Maya/plugins/qMaya/orvane.so" -c "orvaneDemoFallingTissue()" \
  --frames 1-24 --out "$out" --export all
