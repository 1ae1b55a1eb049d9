#!/usr/bin/env bash
# Builds the session, audio engine and HTTP suites with clang-14 under ThreadSanitizer and runs
# them; any data race fails the run. The test command runs it.
#   TSAN_BUILD   build tree (default build-tsan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD:-$root/build-tsan}
lock=/tmp/orvin-build.lock
suites=(bridge_tests mumble_client_tests mumble_session_tests mumble_session_lifetime_tests playback_tests capture_tests
        devices_stream_tests devices_end_to_end_tests devices_route_tests playback_loss_tests)

bash "$root/scripts/install-deps.sh"
flock "$lock" env CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIN_BUILD_BENCH=OFF -DORVIN_WARNINGS_AS_ERRORS=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
flock "$lock" cmake --build "$build" --target "${suites[@]}" -j"${JOBS:-$(nproc)}"

failed=0
for suite in "${suites[@]}"; do
  binary=$(find "$build/tests" -name "$suite" -type f -perm -u+x | head -n 1)
  if TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp" "$binary" >"$build/$suite.log" 2>&1; then
    echo "tsan $suite: $(grep -E '^\[  PASSED  \]' "$build/$suite.log")"
  else
    failed=1
    echo "tsan $suite: FAILED"
    grep -A30 -E 'WARNING: ThreadSanitizer|FAILED' "$build/$suite.log" | head -n 80
  fi
done
exit "$failed"
