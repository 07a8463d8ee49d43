#!/usr/bin/env bash
# Builds and runs every benchmark program, printing each benchmark's figures.
# Installs first what the benchmarks alone need (reference libraries).
#   ORVANE_BENCH_PROGRAMS  the programs to build and run, e.g. "world_bench"
#                          (default: all of them)
#   ORVANE_BENCH_BUILD     the build folder (default: build)
#   ORVANE_BENCH_JOBS      parallel build jobs (default: every core)
# Arguments go to every program (e.g. --benchmark_filter=Anchor).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bench_packages=(libcgal-dev libembree-dev libopenvdb-dev tetgen libbullet-dev)
bash scripts/deps.sh "${bench_packages[@]}"

programs=${ORVANE_BENCH_PROGRAMS:-}
build=${ORVANE_BENCH_BUILD:-build}
jobs=${ORVANE_BENCH_JOBS:-$(nproc)}
selected() { [ -z "$programs" ] || [[ " $programs " == *" $1 "* ]]; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCHMARKS=ON
if [ -z "$programs" ]; then
  cmake --build "$build" -j "$jobs"
else
  # shellcheck disable=SC2086 # one target per name
  cmake --build "$build" -j "$jobs" --target $programs
fi
# The red-green benchmark's volume-mesher reference, slow to compile, is built
# only here (when the other library is installed).
if selected meshing_redgreen_bench && cmake --build "$build" --target help | grep -q meshing_redgreen_reference; then
  cmake --build "$build" -j "$jobs" --target meshing_redgreen_reference
fi

status=0
for program in "$build"/bench/*_bench; do
  [ -x "$program" ] || continue
  selected "$(basename "$program")" || continue
  echo "== $(basename "$program")"
  "$program" "$@" || status=1
done
exit $status
