#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suites of the main build, the
# unit suites again under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded suites
# under ThreadSanitizer, the fuzz targets, the Windows platform layer under Wine, a short run of
# the demo, and the Windows program under Wine.
#   --quick   the developers' loop instead: builds the main build and runs its unit suites only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
lock=/tmp/orvin-build.lock
jobs=${JOBS:-$(nproc)}
# Test runs stay at two at a time: the sound suites measure real time on shared devices.
test_jobs=${TEST_JOBS:-2}

# The main build, with the benchmarks and warnings as errors.
main_build() {
  flock "$lock" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIN_BUILD_BENCH=ON -DORVIN_WARNINGS_AS_ERRORS=ON >/dev/null
  flock "$lock" cmake --build build -j"$jobs"
}
case ${1:-} in
  "") ;;
  --quick)
    # The unit suites open no devices, so more of them run at once.
    main_build
    exec ctest --test-dir build -L unit -j"${TEST_JOBS:-4}" --output-on-failure ;;
  *) echo "unknown argument: $1 (see the top of $0)" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

# Windows shared blocks on real Win32 semantics.
bash scripts/test-win32.sh

# Fuzz targets for every decoder that reads bytes from the network.
bash scripts/fuzz.sh

# The session, audio engine and HTTP suites under ThreadSanitizer (clang).
bash scripts/tsan.sh

# Unit suites under sanitizers.
flock "$lock" cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVIN_SANITIZE=ON -DORVIN_BUILD_BENCH=OFF -DORVIN_WARNINGS_AS_ERRORS=ON >/dev/null
flock "$lock" cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L unit -j"$test_jobs" --output-on-failure

# Everything in the main build: unit, process and integration suites.
main_build
ctest --test-dir build -j"$test_jobs" --output-on-failure

# The newcomers' demo, short: two bridges through a local murmurd, the voice going round.
DEMO_SECONDS=8 DEMO_DIR=build-demo/out bash scripts/demo.sh

# The Windows program under Wine: cross-built (its libraries once, into a cache), then the
# process suite, sound, the Mumble session, the shared blocks and the preferences.
status=0
bash scripts/test-windows.sh || status=$?
if ((status == 3)); then
  echo "note: the Windows program was not checked: its libraries are not cached and a library's source is missing (see above)"
elif ((status != 0)); then
  exit "$status"
fi
