#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a
# RelWithDebInfo build in build/, and an AddressSanitizer +
# UndefinedBehaviorSanitizer build of the tests in build-asan/. Then every
# fuzz target runs for 20 seconds (scripts/fuzz.sh, clang, build-fuzz/), so
# that a reader that has learnt to crash shows at once.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_SANITIZE=ON -DORVANE_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

bash scripts/fuzz.sh 20
