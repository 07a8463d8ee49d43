#!/usr/bin/env bash
# Plays the plug-in's demo muscle in the headless host: frames 1 to 48, one
# OBJ per mesh and frame, the host's messages.log, the simulation cache
# muscle.qCache and the scene muscle.oma (saved at the start frame) in the
# output folder (default demo-out/). Installs what is missing and builds the
# host and the plug-in (ORVANE_BUILD, default build/) first unless --no-build
# is given. Exits non-zero on any error record.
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

# The plug-in's scripts/ folder beside it is searched for the demo procedure;
# verbosity 3 shows the steps and the cache's save in messages.log.
exec "$build/Platform/maya/host/orvane-host" --fail-on-error \
  --plugin "$build/Maya/plugins/qMaya/orvane.so" -c "orvane -vb 3" -c "orvaneDemoMuscle" \
  --frames 1-48 --out "$out" --export all \
  --after "qCache -save \"$out/muscle.qCache\"" --after "currentTime 1" --save "$out/muscle.oma"
