#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 under ASan and UBSan and runs each for a
# short while on a copy of its seed corpus (the targets are those tests/fuzz/CMakeLists.txt
# makes, as the build lists them). Any crash fails the run; the number of
# executions each target reached is printed.
#   FUZZ_SECONDS  time per target (default 20)
#   FUZZ_BUILD    build tree (default build-fuzz)
#   FUZZ_KEEP_CORPUS=1  merge what each run found into tests/fuzz/corpus (minimised)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
lock=/tmp/orvin-build.lock

# The libraries under test get coverage and sanitizer instrumentation; the harnesses
# add libFuzzer's main on top (tests/fuzz/CMakeLists.txt).
instrument="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
flock "$lock" env CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIN_BUILD_FUZZ=ON -DORVIN_BUILD_TESTS=OFF -DORVIN_BUILD_BENCH=OFF -DORVIN_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_CXX_FLAGS="$instrument" >/dev/null
flock "$lock" cmake --build "$build" --target fuzz_targets -j"${JOBS:-$(nproc)}"
mapfile -t targets < "$build/tests/fuzz/targets.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp "$root/tests/fuzz/corpus/$target"/* "$corpus/"
  log="$work/$target.log"
  status=0
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$target-" "$corpus" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if ((status != 0)); then
    failed=1
    echo "fuzz $target: FAILED (exit $status) after ${executions:-?} executions"
    tail -n 40 "$log"
    for artifact in "$work/$target"-*; do
      [[ -e $artifact ]] && echo "crashing input (hex): $(od -An -tx1 -v "$artifact" | tr -d ' \n' | head -c 400)"
    done
  else
    echo "fuzz $target: ${executions:-?} executions in ${seconds} s, no crash"
    if [[ ${FUZZ_KEEP_CORPUS:-0} == 1 ]]; then
      "$build/tests/fuzz/fuzz_$target" -merge=1 "$root/tests/fuzz/corpus/$target" "$corpus" >/dev/null 2>&1
    fi
  fi
done
exit "$failed"
