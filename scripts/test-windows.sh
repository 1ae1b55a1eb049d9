#!/usr/bin/env bash
# Builds the Windows program with test settings and checks it under Wine: the unit suites that
# need no Linux facilities (cross-built with GoogleTest), and the process suite of the Linux build
# run against the .exe (tests/app): banner, --help, --version, refused options, a port in use,
# restart on the same port, Ctrl-C, every route of the control API with CORS and the status page,
# sound both ways through murmurd on the isolated PulseAudio daemon, the Mumble session (login,
# UDP, a Linux bridge's range and cell, reconnection, a pin mismatch), --help byte for byte as the
# Linux program prints it, the Mumble Link and overlay blocks as a Windows Mumble client and
# overlay read them, and its preferences saved under a user folder named outside the ANSI code
# page. This script only builds, sets up Wine and runs the suites.
# The test build is pinned, like the demo's Linux program, to the demo's throwaway server
# certificate (scripts/demo.sh makes both; the test command runs it first).
#   ORVIN_LINUX_BUILD  the Linux build with the process suite (default: build)
#   ORVIN_DEMO_DIR     the demo's output folder (default: build-demo/out)
# Exits with 3, checking nothing, when the Windows libraries are not cached and the source of cubeb
# or webrtc-audio-processing is not there to build them (see scripts/build-windows.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=${ORVIN_LINUX_BUILD:-$root/build}
demo=${ORVIN_DEMO_DIR:-$root/build-demo/out}
# The demo's Linux program has the test build's default host, so its --help is the one the .exe
# must print.
linux_program="$root/build-demo/src/orvin-mumble-bridge"
suite="$linux_build/tests/app/app_process_tests"
[[ -x $suite ]] || { echo "no process suite at $suite: build the Linux tests first (scripts/test.sh)" >&2; exit 1; }
[[ -f $demo/server/cert.pem && -x $linux_program ]] ||
  { echo "no demo certificate in $demo/server or demo program at $linux_program: run scripts/demo.sh first" >&2; exit 1; }

pin=$(openssl x509 -in "$demo/server/cert.pem" -outform DER | sha256sum | cut -c1-64)
build="$root/build-win64-test"
ORVIN_WIN64_BUILD="$build" ORVIN_WIN64_PACKAGE=0 bash "$root/scripts/build-windows.sh" \
  -DMUMBLE_SERVER_CERT_SHA256="$pin" -DMUMBLE_DEFAULT_HOST=127.0.0.1 -DORVIN_BUILD_TESTS=ON
# The unit suites that need no Linux facilities, cross-built too.
started=$SECONDS
flock /tmp/orvin-build.lock cmake --build "$build" -j "${JOBS:-$(nproc)}"
echo "[win64] unit suites: $((SECONDS - started)) s"
exe="$build/src/orvin-mumble-bridge.exe"
out="$build/wine-test"
rm -rf "$out"
mkdir -p "$out"
# The process suite's companion on the Windows side, reading the shared blocks as a Mumble
# client and an in-game overlay do.
link_peer="$out/link_peer.exe"
flock /tmp/orvin-build.lock x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Wshadow -Werror \
  "$root/tests/win32/link_peer.cpp" -static -o "$link_peer"

# Wine's ALSA driver would write its own complaints into the program's stderr; sound under
# Wine goes through PulseAudio.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
# The lines of a failed run's log that say why, or its end when none does.
show_failure() {  # show_failure LOG PATTERN
  grep -E "$2" "$1" >&2 || tail -n 40 "$1" >&2
}

# The first start of a prefix creates it (about 10 s).
started=$SECONDS
/usr/lib/wine/wine64 "$exe" --version > /dev/null
echo "first start under Wine: $((SECONDS - started)) s"
export ORVIN_WINE_RETRY_LOG="$out/wine-retries.log"
if ctest --test-dir "$build" -L unit -j 2 --output-on-failure > "$out/unit-suites.log" 2>&1; then
  pass "unit suites under Wine: $(grep -m1 'tests passed' "$out/unit-suites.log")"
  [[ -f $ORVIN_WINE_RETRY_LOG ]] && cat "$ORVIN_WINE_RETRY_LOG"
else
  fail "unit suites under Wine (what the failing tests printed follows):"
  show_failure "$out/unit-suites.log" '\*\*\*Failed|Failed$|Wine did not start|Failure$|Which is|Expected|Value of'
fi

# Device choices the sound test saved in an earlier run would be reopened at session starts.
rm -f "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/tessaland/voice.json
if ORVIN_WINDOWS_PROGRAM="$exe" ORVIN_PROGRAM_SERVER_CERT="$demo/server" ORVIN_LINUX_PROGRAM="$linux_program" \
  ORVIN_WINDOWS_LINK_PEER="$link_peer" "$suite" > "$out/process-suite.log" 2>&1; then
  pass "process suite against the .exe: $(grep -c '^\[       OK \]' "$out/process-suite.log") tests"
  if grep -q '^\[  SKIPPED \]' "$out/process-suite.log"; then
    fail "process suite against the .exe skipped tests:"
    grep -B3 '^\[  SKIPPED \]' "$out/process-suite.log" >&2
  fi
  sed -n '/^\[sound\]/p' "$out/process-suite.log"
else
  fail "process suite against the .exe:"
  show_failure "$out/process-suite.log" '^\[  FAILED|Failure|Which is|Expected'
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
