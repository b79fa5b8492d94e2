#!/usr/bin/env bash
# Sets everything up and runs every test: the build with warnings as errors and all its tests,
# then the same sources built with AddressSanitizer and UndefinedBehaviorSanitizer and every test
# but the desktop ones run again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset sanitize
