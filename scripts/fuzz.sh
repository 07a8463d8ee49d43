#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ and runs
# every target for SECONDS each, all at once, in fork mode with a 10 s hang
# limit and a 1 GiB limit on any one allocation. Exits non-zero on any finding
# (crash, sanitizer report, failed check, hang, memory blow-up); the input
# that did it is kept under build-fuzz/findings/<target>/ and printed in base64.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#
# FUZZ_JOBS: processes in all (default: the core count), shared out among the
# targets, at least one each. Inputs found on the way are kept in
# build-fuzz/corpus/<target>/ and reused by the next run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift

fuzz_packages=(clang-14 libclang-rt-14-dev)
bash scripts/deps.sh "${fuzz_packages[@]}"

jobs=${FUZZ_JOBS:-$(nproc)}
flags="-O1 -gline-tables-only -DNDEBUG"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
  -DORVANE_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < build-fuzz/fuzz/targets.txt
fi
forks=$(( jobs / ${#targets[@]} ))
[ "$forks" -ge 1 ] || forks=1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for target in "${targets[@]}"; do
  program=build-fuzz/fuzz/${target}_fuzz
  [ -x "$program" ] || { echo "no fuzz target $target" >&2; exit 2; }
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  "$program" -fork="$forks" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=1024 \
    -rss_limit_mb=2048 -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -artifact_prefix="build-fuzz/findings/$target/" \
    "build-fuzz/corpus/$target" "${seeds[@]}" >"build-fuzz/findings/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  result=0
  wait "${pids[$i]}" || result=$?
  log=build-fuzz/findings/$target.log
  # The last status line of fork mode: "#<runs>: cov: ... exec/s: ...".
  runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  echo "== $target: ${runs:-0} inputs in ${seconds} s, exit $result"
  if [ "$result" -ne 0 ]; then
    status=1
    grep -E 'ERROR|fuzz check failed|SUMMARY|runtime error|Test unit written' "$log" | head -20 || true
    for finding in build-fuzz/findings/"$target"/*; do
      [ -f "$finding" ] || continue
      echo "-- $finding (base64):"
      head -c 4096 "$finding" | base64
    done
  fi
done
exit $status
