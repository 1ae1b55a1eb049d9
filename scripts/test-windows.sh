#!/usr/bin/env bash
# Builds the Windows program with test settings and checks it under Wine: the unit suites that
# need no Linux facilities (cross-built with GoogleTest), the process suite of
# the Linux build run against the .exe (banner, --help, --version, refused options, a port in
# use, restart on the same port, Ctrl-C, every route of the control API with CORS and the status
# page, and sound both ways through murmurd on the isolated PulseAudio daemon), --help byte for
# byte as the Linux program prints it, the Mumble Link and overlay blocks as a Windows Mumble
# client and overlay read them, the Mumble session (login, UDP, a Linux bridge's range and cell,
# reconnection, a pin mismatch), and its preferences saved under a user folder named outside the
# ANSI code page.
# The test build is pinned, like the demo's Linux program, to the demo's throwaway server
# certificate (scripts/demo.sh makes both; the test command runs it first).
#   ORVIN_LINUX_BUILD  the Linux build with the process suite (default: build)
#   ORVIN_DEMO_DIR     the demo's output folder (default: build-demo/out)
# Fails at once, with one line, when the cross compiler or Wine is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Debian's wine64 package keeps Wine's loader in /usr/lib/wine, off PATH; it runs from there.
PATH="$PATH:/usr/lib/wine" bash "$root/scripts/windows-prerequisites.sh" --wine
linux_build=${ORVIN_LINUX_BUILD:-$root/build}
demo=${ORVIN_DEMO_DIR:-$root/build-demo/out}
linux_pinned="$root/build-demo/src/orvin-mumble-bridge"
suite="$linux_build/tests/app/app_process_tests"
[[ -x $suite ]] || { echo "no process suite at $suite: build the Linux tests first (scripts/test.sh)" >&2; exit 1; }
[[ -f $demo/server/cert.pem && -x $linux_pinned ]] ||
  { echo "no demo certificate in $demo/server or pinned Linux program at $linux_pinned: run scripts/demo.sh first" >&2; exit 1; }

pin=$(openssl x509 -in "$demo/server/cert.pem" -outform DER | sha256sum | cut -c1-64)
# A demo run by hand pins build-demo/ to the certificate of its own folder (demo/ by default); the
# session checks need the Linux program pinned to this one.
linux_pin=$(sed -n 's/^MUMBLE_SERVER_CERT_SHA256:STRING=//p' "$root/build-demo/CMakeCache.txt")
[[ $linux_pin == "$pin" ]] ||
  { echo "build-demo/ is pinned to another certificate than $demo/server: run DEMO_DIR=$demo bash scripts/demo.sh first" >&2; exit 1; }
build="$root/build-win64-test"
ORVIN_WIN64_BUILD="$build" ORVIN_WIN64_PACKAGE=0 bash "$root/scripts/build-windows.sh" \
  -DMUMBLE_SERVER_CERT_SHA256="$pin" -DMUMBLE_DEFAULT_HOST=127.0.0.1 -DORVIN_BUILD_TESTS=ON
# The unit suites that need no Linux facilities, cross-built too.
started=$SECONDS
flock /tmp/orvin-build.lock cmake --build "$build" -j "${JOBS:-$(nproc)}"
echo "[win64] unit suites: $((SECONDS - started)) s"
exe="$build/src/orvin-mumble-bridge.exe"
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
  grep -E '\*\*\*Failed|Failed$|Wine did not start|Failure$|Which is|Expected|Value of' "$out/unit-suites.log" >&2 || true
fi

# Device choices the sound test saved in an earlier run would be reopened at session starts.
rm -f "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/tessaland/voice.json
if ORVIN_WINDOWS_PROGRAM="$exe" ORVIN_PROGRAM_SERVER_CERT="$demo/server" "$suite" > "$out/process-suite.log" 2>&1; then
  pass "process suite against the .exe: $(grep -c '^\[       OK \]' "$out/process-suite.log") tests"
  grep '^\[sound\]' "$out/process-suite.log" || true
else
  fail "process suite against the .exe:"
  grep -E '^\[  FAILED|Failure|Which is|Expected' "$out/process-suite.log" >&2 || true
fi

if /usr/lib/wine/wine64 "$exe" --help | tr -d '\r' | cmp -s - <("$linux_pinned" --help); then
  pass "--help is the Linux program's, UTF-8 intact"
else
  fail "--help differs from the Linux program's"
fi

# A free port on the loopback interface, which Wine's sockets share with Linux.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)

bridge="" linux_bridge="" murmurd_pid=""
stop_children() {
  for pid in $bridge $linux_bridge $murmurd_pid; do kill -KILL "$pid" 2> /dev/null || true; done
}
trap stop_children EXIT
# Wine hands SIGINT to the program as Ctrl-C.
stop_bridge() {
  kill -INT "$bridge"
  wait "$bridge" || true
  bridge=""
}
# The console text of a log, without Windows line ends.
console_text() { tr -d '\r' < "$1"; }
# Starts the bridge with its log in $out/$1.log and the further arguments, and waits until
# /health answers.
start_bridge() {
  local log=$1
  shift
  /usr/lib/wine/wine64 "$exe" --port "$port" "$@" > "$out/$log.log" 2>&1 &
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
  pass "$(console_text "$out/link_peer.log" | tail -n 1)"
else
  fail "Link and overlay blocks: $(console_text "$out/link_peer.log")"
fi
stop_bridge

# The Mumble session from Windows, against murmurd with the demo's certificate and the demo's
# Linux program pinned to it.
session="$out/session"
mkdir -p "$session"
mumble_port=$(free_port)
# Starts murmurd with the certificate pair in $1 (as the packaged server's user under root).
start_murmurd() {
  cp "$1/cert.pem" "$1/key.pem" "$session/"
  printf '%s\n' "database=$session/murmur.sqlite" "host=127.0.0.1" "port=$mumble_port" \
    "sslCert=$session/cert.pem" "sslKey=$session/key.pem" "bonjour=false" "registerName=" "users=10" \
    > "$session/murmur.ini"
  local command=(/usr/sbin/murmurd -fg -ini "$session/murmur.ini")
  if [[ $(id -u) -eq 0 ]]; then
    chown -R mumble-server: "$session"
    command=(runuser -u mumble-server -- "${command[@]}")
  fi
  "${command[@]}" >> "$out/murmurd.log" 2>&1 &
  murmurd_pid=$!
  for _ in $(seq 1 150); do
    (exec 3<> "/dev/tcp/127.0.0.1/$mumble_port") 2> /dev/null && return 0
    sleep 0.1
  done
}
stop_murmurd() {
  [[ -z $murmurd_pid ]] || { kill "$murmurd_pid" 2> /dev/null || true; wait "$murmurd_pid" 2> /dev/null || true; }
  murmurd_pid=""
}
# Waits up to $1 tenths of a second for `curl -sf URL` ($2) to print text matching $3.
wait_answer() {
  local answer=""
  for _ in $(seq 1 "$1"); do
    answer=$(curl -sf "$2" || true)
    [[ $answer =~ $3 ]] && return 0
    sleep 0.1
  done
  echo "last answer from $2: $answer" >&2
  return 1
}

start_murmurd "$demo/server"
linux_port=$(free_port)
"$linux_pinned" --port "$linux_port" --mumble-username linux-bridge --mumble-port "$mumble_port" > "$out/linux-bridge.log" 2>&1 &
linux_bridge=$!
wait_answer 100 "http://127.0.0.1:$linux_port/health" '"bridge":"ok"' || true
curl -sf -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$linux_port/pos" \
  -d '{"x":100,"y":0,"z":0,"yaw":0,"cell_id":"Riverwood"}' > /dev/null || true
curl -sf -X POST -H 'Content-Type: application/json' "http://127.0.0.1:$linux_port/audio/voice-range" \
  -d '{"range_units":1500}' > /dev/null || true

/usr/lib/wine/wine64 "$exe" --port "$port" --mumble-username windows-bridge --mumble-port "$mumble_port" \
  > "$out/session.log" 2>&1 &
bridge=$!
if wait_answer 300 "http://127.0.0.1:$port/audio/diag" '"mumble_connected":true.*"voice_transport":"udp"|"voice_transport":"udp".*"mumble_connected":true'; then
  pass "the .exe logs in to murmurd with the pinned certificate and confirms UDP"
else
  fail "no session with UDP; log: $(console_text "$out/session.log" | tail -n 20)"
fi
# The client certificate the .exe made at its start, beside voice.json in the user's folder.
has_client_certificate() { grep -q 'BEGIN PRIVATE KEY' "$1" 2> /dev/null && grep -q 'BEGIN CERTIFICATE' "$1"; }
certificate=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/tessaland/voice-cert.pem)
if has_client_certificate "$certificate" && console_text "$out/session.log" | grep -q '\[persist\] client certificate .*(SHA-1 '; then
  pass "the .exe keeps its client certificate in AppData\\Roaming\\tessaland\\voice-cert.pem"
else
  fail "no client certificate at $certificate; log: $(console_text "$out/session.log" | grep persist)"
fi
if wait_answer 150 "http://127.0.0.1:$port/audio/source-range" '"linux-bridge":1500' &&
  wait_answer 150 "http://127.0.0.1:$port/audio/speakers" '"name":"linux-bridge","cell":"Riverwood"'; then
  pass "the .exe learns the Linux bridge's range (1500) and cell (Riverwood)"
else
  fail "the Linux bridge's range or cell did not reach the .exe"
fi

stop_murmurd
start_murmurd "$demo/server"
restarted=$SECONDS
if wait_answer 150 "http://127.0.0.1:$port/audio/diag" '"mumble_connected":true'; then
  pass "the .exe is back in $((SECONDS - restarted)) s after murmurd restarted"
else
  fail "no reconnection after murmurd restarted"
fi

# The same server address with another certificate: the pin refuses it.
stop_murmurd
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=impostor \
  -keyout "$out/impostor-key.pem" -out "$out/impostor-cert.pem" 2> /dev/null
mkdir -p "$out/impostor"
mv "$out/impostor-key.pem" "$out/impostor/key.pem"
mv "$out/impostor-cert.pem" "$out/impostor/cert.pem"
start_murmurd "$out/impostor"
refused=0
for _ in $(seq 1 150); do
  console_text "$out/session.log" | grep -q 'invalid peer certificate' && { refused=1; break; }
  sleep 0.1
done
if ((refused)) && ! curl -sf "http://127.0.0.1:$port/audio/diag" | grep -q '"mumble_connected":true'; then
  pass "a server with another certificate is refused: $(console_text "$out/session.log" | grep -m1 -A1 'invalid peer certificate' | tr -s ' \n' ' ')"
else
  fail "the impostor was not refused; log: $(console_text "$out/session.log" | tail -n 10)"
fi
stop_bridge
kill -INT "$linux_bridge" 2> /dev/null || true
wait "$linux_bridge" 2> /dev/null || true
linux_bridge=""
stop_murmurd

# Preferences under a user folder outside the ANSI code page: a prefix made for such a user
# (its first start takes about 10 s).
user='Łukasz-Наташа'
# Wine names the profile folder after USER.
export WINEPREFIX="$build/wineprefix-user" USER="$user"
# A user name makes the bridge take its client certificate at start (no server answers here).
start_bridge prefs --mumble-username prefs-check --mumble-port "$mumble_port"
prefs="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/tessaland/voice.json"
rm -f "$prefs"
if curl -sf -X POST "http://127.0.0.1:$port/audio/save" > /dev/null && [[ -f $prefs ]]; then
  pass "/audio/save writes voice.json under C:\\users\\$user\\AppData\\Roaming"
else
  fail "no $prefs; log: $(cat "$out/prefs.log")"
fi
if has_client_certificate "$(dirname "$prefs")/voice-cert.pem"; then
  pass "the client certificate is kept beside it"
else
  fail "no client certificate beside $prefs; log: $(console_text "$out/prefs.log" | grep persist)"
fi
stop_bridge

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
