#!/usr/bin/env bash
# The Windows program's sound layer at each playback and capture latency, under Wine's WASAPI
# (over an isolated PulseAudio daemon with one null sink), with the processors busy: builds the
# probe into build-win64-bench/ (the libraries come from build-windows.sh's cache) and runs it
# on two processors, as a player's two-core machine has them: first through Wine both ways (its
# capture counts its own breaks too), then its playback alone, recorded outside Wine by the Linux
# benchmark (ORVIN_LINUX_BUILD, default build/).
#   BENCH_SECONDS       per setting (default 20)
#   BENCH_LOAD_THREADS  spinning threads (default 2)
#   BENCH_CPUS          the processors for taskset (default 0,1)
#   BENCH_PLAY_MS       the playback latencies recorded outside Wine (default "5 10 25 50 100")
#   BENCH_THROUGH_WINE  0: leave out the table recorded through Wine
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/wait.sh"
build="$root/build-win64-bench"
# The probe talks to no Mumble server; the build still wants a pin.
ORVIN_WIN64_BUILD="$build" ORVIN_WIN64_PACKAGE=0 bash "$root/scripts/build-windows.sh" \
  -DMUMBLE_SERVER_CERT_SHA256="$(printf '0%.0s' {1..64})" -DORVIN_BUILD_TESTS=OFF -DORVIN_BUILD_BENCH=ON
flock /tmp/orvin-build.lock cmake --build "$build" -j 2 --target device_periods_probe

folder=$(mktemp -d /tmp/orvin-periods-XXXXXX)
daemon=""
cleanup() {
  [[ -z $daemon ]] || kill "$daemon" 2> /dev/null || true
  rm -rf "$folder"
}
trap cleanup EXIT
HOME="$folder" XDG_RUNTIME_DIR="$folder" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --log-target=file:"$folder/pulse.log" -L "module-native-protocol-unix socket=$folder/native auth-anonymous=1" \
  -L "module-null-sink sink_name=periods sink_properties='device.description=\"Period Sink\"'" &
daemon=$!
export PULSE_SERVER="unix:$folder/native"
pulse_answers() { pactl info > /dev/null 2>&1; }
wait_until 10 "PulseAudio at $PULSE_SERVER" pulse_answers
pactl set-default-sink periods
pactl set-default-source periods.monitor

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
/usr/lib/wine/wine64 --version > /dev/null
cpus=${BENCH_CPUS:-0,1}
probe="$build/bench/voice/device_periods_probe.exe"
if [[ ${BENCH_THROUGH_WINE:-1} != 0 ]]; then
  taskset -c "$cpus" /usr/lib/wine/wine64 "$probe" "Period Sink" "Monitor of Period Sink"
fi
seconds=${BENCH_SECONDS:-20}
listener="${ORVIN_LINUX_BUILD:-$root/build}/bench/voice/bench_voice_device_periods"
for ms in ${BENCH_PLAY_MS:-5 10 25 50 100}; do
  BENCH_SECONDS=$((seconds + 3)) taskset -c "$cpus" /usr/lib/wine/wine64 "$probe" "Period Sink" --play "$ms" &
  player=$!
  sleep 2
  echo "playback asking $ms ms, recorded outside Wine: $("$listener" --listen "Monitor of Period Sink" "$seconds")"
  wait "$player"
done
