#!/usr/bin/env bash
# Builds the threaded suites (the session, audio engine and HTTP suites: those tests/ names with
# orvin_tsan_suite, as the build lists them) with clang-14 under ThreadSanitizer and runs them; any
# data race fails the run. The test command runs it.
#   TSAN_BUILD   build tree (default build-tsan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD:-$root/build-tsan}
lock=/tmp/orvin-build.lock

bash "$root/scripts/install-deps.sh"
flock "$lock" env CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIN_BUILD_BENCH=OFF -DORVIN_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
flock "$lock" cmake --build "$build" --target tsan_suites -j"${JOBS:-$(nproc)}"
mapfile -t binaries < "$build/tsan_suites.txt"

failed=0
for binary in "${binaries[@]}"; do
  suite=$(basename "$binary")
  if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" "$binary" >"$build/$suite.log" 2>&1; then
    echo "tsan $suite: $(grep -E '^\[  PASSED  \]' "$build/$suite.log")"
  else
    failed=1
    echo "tsan $suite: FAILED"
    grep -A30 -E 'WARNING: ThreadSanitizer|FAILED' "$build/$suite.log" | head -n 80
  fi
done
exit "$failed"
