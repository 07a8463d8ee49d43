#!/usr/bin/env bash
# Builds and runs every benchmark program, printing each benchmark's figures.
# Installs first what the benchmarks alone need (reference libraries).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bench_packages=(libcgal-dev libembree-dev libopenvdb-dev tetgen libbullet-dev)
bash scripts/deps.sh "${bench_packages[@]}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_BENCHMARKS=ON
cmake --build build -j "$(nproc)"
# The red-green benchmark's volume-mesher reference, slow to compile, is built
# only here (when the other library is installed).
if cmake --build build --target help | grep -q meshing_redgreen_reference; then
  cmake --build build -j "$(nproc)" --target meshing_redgreen_reference
fi

status=0
for program in build/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@" || status=1
done
exit $status
