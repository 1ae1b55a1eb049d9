#!/usr/bin/env bash
# Builds the Windows program (warm: only the program) and checks it under Wine: --version,
# --help (UTF-8 intact, the same text as the Linux program's when that is built), the HTTP
# API's /health and /audio/settings, that SIGINT (Wine's Ctrl-C) stops it with status 0, and
# that it saves its preferences under a user folder named outside the ANSI code page.
#   ORVIN_LINUX_BRIDGE  the Linux program to compare with (default: build/src/orvin-mumble-bridge)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build-windows.sh"

build="$root/build-win64"
exe="$build/src/orvin-mumble-bridge.exe"
linux_bridge=${ORVIN_LINUX_BRIDGE:-$root/build/src/orvin-mumble-bridge}
program_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
out="$build/wine-test"
rm -rf "$out"
mkdir -p "$out"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# The program's output as Wine hands it on, without the console's CR line ends.
run_exe() { /usr/lib/wine/wine64 "$exe" "$@" | tr -d '\r'; }

# The first start of a prefix creates it (about 10 s).
started=$SECONDS
version_text=$(run_exe --version)
echo "first start under Wine: $((SECONDS - started)) s"
if [[ $version_text == "orvin-mumble-bridge $program_version" ]]; then
  pass "--version: $version_text"
else
  fail "--version printed '$version_text'"
fi

run_exe --help > "$out/help.txt"
if grep -q -- '--log-file LOG_FILE' "$out/help.txt" && grep -q 'además' "$out/help.txt"; then
  pass "--help lists the options in UTF-8"
else
  fail "--help: $(cat "$out/help.txt")"
fi
if [[ -x $linux_bridge ]]; then
  if "$linux_bridge" --help | cmp -s - "$out/help.txt"; then
    pass "--help is the Linux program's"
  else
    fail "--help differs from the Linux program's"
  fi
else
  echo "note: no Linux program at $linux_bridge; --help not compared"
fi

# A free port on the loopback interface, which Wine's sockets share with Linux.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

bridge=""
stop_bridge() { [[ -z $bridge ]] || kill -KILL "$bridge" 2> /dev/null || true; }
trap stop_bridge EXIT
# Starts the bridge with its log in $out/$1.log; waits for /health and leaves its answer in $health.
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

start_bridge bridge
if [[ $health == *'"bridge":"ok"'* ]]; then
  pass "/health: $health"
else
  fail "/health did not answer; log: $(cat "$out/bridge.log")"
fi
settings=$(curl -sf "http://127.0.0.1:$port/audio/settings" || true)
if [[ $settings == *'"gain_input"'* ]]; then
  pass "/audio/settings: $settings"
else
  fail "/audio/settings answered '$settings'"
fi

# Wine turns SIGINT into a console Ctrl-C event.
kill -INT "$bridge"
status=0
for _ in $(seq 1 50); do
  kill -0 "$bridge" 2> /dev/null || break
  sleep 0.2
done
if kill -0 "$bridge" 2> /dev/null; then
  fail "still running 10 s after SIGINT"
else
  wait "$bridge" || status=$?
  if [[ $status -eq 0 ]] && grep -q 'shutdown signal received' "$out/bridge.log"; then
    pass "SIGINT stops it with status 0"
  else
    fail "after SIGINT: status $status; log: $(cat "$out/bridge.log")"
  fi
fi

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
