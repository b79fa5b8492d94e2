#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time from its seed corpus.
#   fuzz/run_fuzzers.sh [SECONDS] [TARGET...]
# SECONDS per target, 60 by default. Fails when a target finds a crash, a sanitizer report or a
# broken property (the input is kept in the work folder and named in the output), or when a
# target does not build. Environment: CORVANE_FUZZ_BUILD (build folder, default
# <repo>/build-fuzz), CORVANE_FUZZ_WORK (where the grown corpora and crash inputs go, default
# <build>/work), CORVANE_FUZZ_JOBS (targets run side by side, default 1).
set -euo pipefail

seconds="${1:-60}"
shift || true
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="${CORVANE_FUZZ_BUILD:-$repo/build-fuzz}"
work="${CORVANE_FUZZ_WORK:-$build/work}"
jobs="${CORVANE_FUZZ_JOBS:-1}"

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang >/dev/null
else
  cmake "$build" >/dev/null  # picks up targets whose sources have landed since
fi
cmake --build "$build" >/dev/null

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets <"$build/fuzz_targets.txt"
fi

run_one() {
  local target="$1"
  local corpus="$work/corpus/$target" artifacts="$work/crashes/$target/" log="$work/$target.log"
  mkdir -p "$corpus" "$artifacts"
  # The grown corpus lives in the work folder; the committed seeds are read, never written.
  local seeds=()
  [[ -d "$here/corpus/$target" ]] && seeds=("$here/corpus/$target")
  if "$build/$target" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts" \
      >"$log" 2>&1; then
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    echo "ok      $target: ${runs:-?} executions in ${seconds} s"
  else
    echo "FAILED  $target (log: $log)"
    grep -E 'ERROR|property failed|runtime error|Test unit written|SUMMARY' "$log" | head -n 20
    return 1
  fi
}

status=0
pids=()
names=()
for target in "${targets[@]}"; do
  if [[ ! -x "$build/$target" ]]; then
    echo "FAILED  $target: not built"
    status=1
    continue
  fi
  run_one "$target" &
  pids+=($!)
  names+=("$target")
  if [[ ${#pids[@]} -ge $jobs ]]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit "$status"
