#!/usr/bin/env bash
# Sets everything up and runs every test: the build with warnings as errors and all its tests,
# then the same sources built with AddressSanitizer and UndefinedBehaviorSanitizer and every test
# but the desktop ones run again, then the extraction tests under ThreadSanitizer.
# CORVANE_TEST_JOBS sets how many tests run at once (default 4); the builds use every core.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
test_jobs=${CORVANE_TEST_JOBS:-4}
[[ $test_jobs =~ ^[1-9][0-9]*$ ]] || { echo "CORVANE_TEST_JOBS must be a whole number above 0" >&2; exit 1; }

# Everything the tests leave in the temporary folder goes with this run's own one, and the
# installed-package test's lock with the run, unless another run holds it still.
run_tmp=$(mktemp -d /tmp/corvane-tests.XXXXXX)
# The Wayland tests run their compositor as an unprivileged user, who must reach the test's own
# folders in here (each of them is private in its turn).
chmod 755 "$run_tmp"
export TMPDIR=$run_tmp
install_lock=/run/lock/corvane-recorder-install-test.lock
cleanup() {
  rm -rf "$run_tmp"
  if [[ -e $install_lock ]] && command -v flock >/dev/null; then
    flock -n "$install_lock" rm -f "$install_lock" || true
  fi
}
trap cleanup EXIT

cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$test_jobs"

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset sanitize -j "$test_jobs"

# The extraction's decoding threads once more under ThreadSanitizer: only the executable, the
# media module and the extraction tests are built (a few minutes).
tsan=(-fsanitize=thread -fno-omit-frame-pointer)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_DESKTOP=OFF \
  -DCMAKE_CXX_FLAGS="${tsan[*]}" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j "$jobs" --target CorvaneRecorder corvane_media \
  media_extract_stages_test media_extract_parallel_test media_extract_real_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -R '^(Extract(Parallel|Real|Stages)|Threads/ExtractFailure)\.' \
  --output-on-failure -j "$test_jobs"
