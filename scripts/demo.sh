#!/usr/bin/env bash
# Two bridges talking through a Mumble server on this machine. A spoken sentence goes into the
# first bridge's microphone while its player walks a circle round the second bridge's player;
# what the second bridge plays is recorded to demo/heard.wav and drawn to demo/heard.png, where
# the left and right channels trade places as the speaker goes round. At the end each bridge is
# stopped with SIGTERM, as a launcher stops it, and must end by itself with status 0.
#
#   bash scripts/demo.sh [--own-sound]
#     --own-sound    use your own sound server: you hear the second bridge on your default
#                    output (the first bridge's microphone is still a virtual device)
#   DEMO_SECONDS     how long the walk round takes (default 24)
#   DEMO_DIR         where the results go (default demo/)
#
# Everything the script starts (murmurd, a PulseAudio daemon, the bridges, players and
# recorders) stops when it ends or on Ctrl-C. The throwaway server certificate is kept in
# DEMO_DIR so that the next run reuses the build pinned to it (build-demo/).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/wait.sh"
own_sound=0
for argument in "$@"; do
  case $argument in
    --own-sound) own_sound=1 ;;
    *) echo "unknown argument: $argument (see the top of $0)" >&2; exit 2 ;;
  esac
done
seconds=${DEMO_SECONDS:-24}
out=${DEMO_DIR:-$root/demo}
radius=300  # inside the full-level part of the default voice range: only the pan changes

bash "$root/scripts/install-deps.sh"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/orvin-demo-XXXXXX)
chmod 755 "$work"
children=()
mic_module=

say() { echo "[demo] $*"; }

stop_everything() {
  local pid
  for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ -n $mic_module ]]; then pactl unload-module "$mic_module" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap stop_everything EXIT
trap 'exit 130' INT TERM

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local port=$1
  while port_in_use "$port"; do port=$((port + 1)); done
  echo "$port"
}

# --- A throwaway server certificate, and the bridge built to trust only it. ---
if [[ ! -f $out/server/cert.pem || ! -f $out/server/key.pem ]]; then
  mkdir -p "$out/server"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj /CN=orvin-demo \
    -keyout "$out/server/key.pem" -out "$out/server/cert.pem" 2>/dev/null
  say "generated a throwaway server certificate in $out/server"
fi
pin=$(openssl x509 -in "$out/server/cert.pem" -outform DER | sha256sum | cut -c1-64)
say "building the bridge pinned to $pin (build-demo/)"
flock /tmp/orvin-build.lock cmake -S "$root" -B "$root/build-demo" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DMUMBLE_SERVER_CERT_SHA256="$pin" -DMUMBLE_DEFAULT_HOST=127.0.0.1 \
  -DORVIN_BUILD_TESTS=OFF -DORVIN_BUILD_BENCH=OFF >/dev/null
flock /tmp/orvin-build.lock cmake --build "$root/build-demo" --target orvin-mumble-bridge -j"${JOBS:-$(nproc)}"
bridge_program=$root/build-demo/src/orvin-mumble-bridge

# --- murmurd on loopback with that certificate. ---
mumble_port=$(free_port 64740)
mkdir -p "$work/murmur"
cp "$out/server/cert.pem" "$out/server/key.pem" "$work/murmur/"
cat >"$work/murmur/murmur.ini" <<EOF
database=$work/murmur/murmur.sqlite
host=127.0.0.1
port=$mumble_port
sslCert=$work/murmur/cert.pem
sslKey=$work/murmur/key.pem
bonjour=false
registerName=
welcometext="Orvin demo server"
users=10
EOF
murmurd_command=(/usr/sbin/murmurd -fg -ini "$work/murmur/murmur.ini")
if [[ $(id -u) -eq 0 ]]; then
  # murmurd should not run as root: the packaged server's own user takes it.
  chown -R mumble-server: "$work/murmur"
  murmurd_command=(runuser -u mumble-server -- "${murmurd_command[@]}")
fi
"${murmurd_command[@]}" >"$work/murmurd.log" 2>&1 &
children+=($!)
wait_until 15 "murmurd on port $mumble_port" port_in_use "$mumble_port"
say "murmurd listens on 127.0.0.1:$mumble_port"

# --- Sound: an isolated PulseAudio daemon with virtual devices, or the user's own server. ---
if ((own_sound)); then
  mic_module=$(pactl load-module module-null-sink sink_name=orvin_demo_mic \
    sink_properties='device.description="Orvin Demo Mic"')
  speakers_monitor=@DEFAULT_MONITOR@
  say "using your own sound server: listen to your default output"
else
  mkdir -p "$work/pulse"
  HOME=$work/pulse XDG_RUNTIME_DIR=$work/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --log-target=file:"$work/pulse/pulse.log" \
    -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=orvin_demo_speakers sink_properties='device.description=\"Orvin Demo Speakers\"'" \
    -L "module-null-sink sink_name=orvin_demo_mic sink_properties='device.description=\"Orvin Demo Mic\"'" &
  children+=($!)
  export PULSE_SERVER=unix:$work/pulse/native
  pulse_answers() { pactl info >/dev/null 2>&1; }
  wait_until 15 "PulseAudio at $PULSE_SERVER" pulse_answers
  pactl set-default-sink orvin_demo_speakers
  pactl set-default-source orvin_demo_mic.monitor
  speakers_monitor=orvin_demo_speakers.monitor
  say "isolated PulseAudio with the virtual devices \"Orvin Demo Speakers\" and \"Orvin Demo Mic\""
fi

# --- Two bridges, each with a home of its own so your preferences stay untouched. ---
start_bridge() {  # start_bridge NAME PORT
  mkdir -p "$work/$1"
  HOME=$work/$1 ORVIN_BRIDGE_LOG_STYLE=never "$bridge_program" --port "$2" --mumble-username "$1" \
    --mumble-port "$mumble_port" >"$work/$1.log" 2>&1 &
  children+=($!)
}
api() { curl -sf --max-time 2 "http://127.0.0.1:$1$2" "${@:3}"; }
post() { api "$1" "$2" -H 'Content-Type: application/json' -d "$3" >/dev/null; }
connected() { api "$1" /audio/diag | grep -q '"mumble_connected":true'; }

speaker_port=$(free_port 19981)
start_bridge demo-speaker "$speaker_port"
speaker_pid=${children[-1]}
listener_port=$(free_port $((speaker_port + 1)))
start_bridge demo-listener "$listener_port"
listener_pid=${children[-1]}
both_connected() { connected "$speaker_port" && connected "$listener_port"; }
wait_until 30 "the bridges to log in" both_connected
say "status pages: speaker http://127.0.0.1:$speaker_port/   listener http://127.0.0.1:$listener_port/"

post "$speaker_port" /audio/device '{"kind":"input","name":"Monitor of Orvin Demo Mic"}'
post "$speaker_port" /audio/settings '{"mute_input":false}'
post "$listener_port" /audio/settings '{"output_gate_open":true}'

# --- The walk: the speaker talks while going round the listener, who faces +y. ---
espeak-ng -w "$work/sentence.wav" \
  "Hello from the other bridge. I am walking around you, so listen to my voice move from your right to your left."
(while paplay --device=orvin_demo_mic "$work/sentence.wav" 2>/dev/null; do :; done) &
children+=($!)
parecord --latency-msec=20 --device="$speakers_monitor" --rate=48000 --channels=2 --format=s16le --file-format=wav "$out/heard.wav" &
recorder=$!
children+=($recorder)

say "walking a circle of $radius units round the listener for $seconds s"
start=$(date +%s.%N)
while :; do
  # Clockwise from straight ahead, by the clock: right first, behind at half time, left after.
  read -r done_walking x y < <(awk -v start="$start" -v now="$(date +%s.%N)" -v total="$seconds" -v r="$radius" \
    'BEGIN { t = (now - start) / total; a = 6.283185307 * t; printf "%d %.1f %.1f\n", (t >= 1), r * sin(a), r * cos(a) }')
  ((done_walking)) && break
  post "$speaker_port" /pos "{\"x\":$x,\"y\":$y,\"z\":0,\"yaw\":0,\"cell_id\":\"Demo Square\"}"
  post "$listener_port" /pos '{"x":0,"y":0,"z":0,"yaw":0,"cell_id":"Demo Square"}'
  sleep 0.1
done
sleep 2  # the recorder hands its audio over in chunks: the last one must be in before it stops
kill -INT "$recorder"
wait "$recorder" 2>/dev/null || true

sox "$out/heard.wav" -n spectrogram -x 1200 -y 257 -t "What the listening bridge played (left on top, right below)" \
  -o "$out/heard.png"
say "wrote $out/heard.wav and $out/heard.png"

# --- The check: both channels carry the voice, the right one louder first and the left one after.
# Half-second windows, so that where the walk starts in the recording does not matter.
rms() {  # rms FILE CHANNEL START LENGTH
  sox "$1" -n trim "$3" "$4" remix "$2" stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'
}
length=$(soxi -D "$out/heard.wav")
right_at= left_at= loudest=0
for start in $(awk -v l="$length" 'BEGIN { for (s = 0; s + 0.5 <= l; s += 0.5) print s }'); do
  left=$(rms "$out/heard.wav" 1 "$start" 0.5)
  right=$(rms "$out/heard.wav" 2 "$start" 0.5)
  loudest=$(awk -v a="$loudest" -v l="$left" -v r="$right" 'BEGIN { m = l > r ? l : r; print (m > a ? m : a) }')
  if [[ -z $right_at ]] && awk -v l="$left" -v r="$right" 'BEGIN { exit !(r > 0.01 && r > 3 * l) }'; then
    right_at=$start
  elif [[ -n $right_at && -z $left_at ]] && awk -v l="$left" -v r="$right" 'BEGIN { exit !(l > 0.01 && l > 3 * r) }'; then
    left_at=$start
  fi
done
if [[ -n $right_at && -n $left_at ]]; then
  say "both channels carry the voice (peak window RMS $loudest): on the right from ${right_at} s, on the left from ${left_at} s"
else
  say "the recording does not show the voice moving from right to left (peak window RMS $loudest)" >&2
  exit 1
fi

# --- The end: a launcher stops a bridge with SIGTERM while it is connected and its devices are
# open; each must end by itself, with status 0, within a few seconds, its Mumble session ended
# in order and no task left behind.
gone() { ! kill -0 "$1" 2>/dev/null; }
bridge_failed() {  # bridge_failed NAME WHAT: says what went wrong and shows the end of its log
  say "$1 $2" >&2
  tail -n 5 "$work/$1.log" >&2
  return 1
}
stop_bridge() {  # stop_bridge NAME PID
  local status=0
  kill -TERM "$2"
  if ! wait_until 10 "$1 to end after SIGTERM" gone "$2"; then
    kill -KILL "$2" 2>/dev/null || true
    bridge_failed "$1" "was killed after it outlived SIGTERM by 10 s"
    return
  fi
  wait "$2" || status=$?
  ((status == 0)) || { bridge_failed "$1" "ended with status $status after SIGTERM"; return; }
  if ! grep -q "disconnected: the bridge is stopping" "$work/$1.log" || grep -q "\[boot\] .* still" "$work/$1.log"; then
    bridge_failed "$1" "did not end its session in order after SIGTERM"
  fi
}
stop_bridge demo-speaker "$speaker_pid"
stop_bridge demo-listener "$listener_pid"
say "both bridges ended cleanly on SIGTERM"
