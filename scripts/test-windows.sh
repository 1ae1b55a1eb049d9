#!/usr/bin/env bash
# Builds the Windows program (warm: only the program) and checks it under Wine: the process
# suite of the Linux build run against the .exe (banner, --help, --version, refused options, a
# port in use, restart on the same port, Ctrl-C, every route of the control API with CORS and
# the status page), --help byte for byte as the Linux program prints it, the Mumble Link and
# overlay blocks as a Windows Mumble client and overlay read them, and its preferences saved
# under a user folder named outside the ANSI code page.
#   ORVIN_LINUX_BUILD  the Linux build with the process suite (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build-windows.sh"

build="$root/build-win64"
exe="$build/src/orvin-mumble-bridge.exe"
linux_build=${ORVIN_LINUX_BUILD:-$root/build}
# Wine's ALSA driver would write its own complaints into the program's stderr; sound under
# Wine goes through PulseAudio.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
out="$build/wine-test"
rm -rf "$out"
mkdir -p "$out"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

suite="$linux_build/tests/app/app_process_tests"
[[ -x $suite ]] || { echo "no process suite at $suite: build the Linux tests first (scripts/test.sh)" >&2; exit 1; }
# The first start of a prefix creates it (about 10 s).
started=$SECONDS
/usr/lib/wine/wine64 "$exe" --version > /dev/null
echo "first start under Wine: $((SECONDS - started)) s"
if ORVIN_WINDOWS_PROGRAM="$exe" "$suite" > "$out/process-suite.log" 2>&1; then
  pass "process suite against the .exe: $(grep -c '^\[       OK \]' "$out/process-suite.log") tests"
else
  fail "process suite against the .exe:"
  grep -E '^\[  FAILED|Failure|Which is|Expected' "$out/process-suite.log" >&2 || true
fi

if /usr/lib/wine/wine64 "$exe" --help | tr -d '\r' | cmp -s - <("$linux_build/src/orvin-mumble-bridge" --help); then
  pass "--help is the Linux program's, UTF-8 intact"
else
  fail "--help differs from the Linux program's"
fi

# A free port on the loopback interface, which Wine's sockets share with Linux.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

bridge=""
stop_bridge() { [[ -z $bridge ]] || kill -KILL "$bridge" 2> /dev/null || true; }
trap stop_bridge EXIT
# Starts the bridge with its log in $out/$1.log and waits until /health answers.
start_bridge() {
  /usr/lib/wine/wine64 "$exe" --port "$port" > "$out/$1.log" 2>&1 &
  bridge=$!
  health=""
  for _ in $(seq 1 150); do
    health=$(curl -sf "http://127.0.0.1:$port/health" || true)
    [[ -n $health ]] && break
    sleep 0.2
  done
}

# The shared blocks from the other side, as a Mumble client and an in-game overlay on the same
# Windows see them: a small Windows program creates the Link block before the bridge starts,
# then checks what the bridge writes while the game reports a position and a talking form id.
flock /tmp/orvin-build.lock x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Wshadow -Werror \
  "$root/tests/win32/link_peer.cpp" -static -o "$out/link_peer.exe"
/usr/lib/wine/wine64 "$out/link_peer.exe" 700 -1400 35 Riverwood 4242 > "$out/link_peer.log" 2>&1 &
peer=$!
for _ in $(seq 1 100); do
  grep -q "link block ready" "$out/link_peer.log" && break
  sleep 0.1
done
start_bridge link
for _ in $(seq 1 300); do
  kill -0 "$peer" 2> /dev/null || break
  curl -sf -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$port/pos" \
    -d '{"x":700,"y":-1400,"z":35,"yaw":0,"cell_id":"Riverwood"}' > /dev/null || true
  curl -sf -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$port/talking" -d '{"formids":[4242]}' > /dev/null || true
  sleep 0.1
done
if wait "$peer"; then
  pass "$(tr -d '\r' < "$out/link_peer.log" | tail -n 1)"
else
  fail "Link and overlay blocks: $(tr -d '\r' < "$out/link_peer.log")"
fi
kill -INT "$bridge"
wait "$bridge" || true
bridge=""

# Preferences under a user folder outside the ANSI code page: a prefix made for such a user
# (its first start takes about 10 s).
user='Łukasz-Наташа'
# Wine names the profile folder after USER.
export WINEPREFIX="$build/wineprefix-user" USER="$user"
start_bridge prefs
prefs="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/tessaland/voice.json"
rm -f "$prefs"
if curl -sf -X POST "http://127.0.0.1:$port/audio/save" > /dev/null && [[ -f $prefs ]]; then
  pass "/audio/save writes voice.json under C:\\users\\$user\\AppData\\Roaming"
else
  fail "no $prefs; log: $(cat "$out/prefs.log")"
fi
kill -INT "$bridge"
wait "$bridge" || true
bridge=""

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
