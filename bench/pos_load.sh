#!/usr/bin/env bash
# Loads POST /pos with wrk on loopback and prints requests per second, p50/p99 latency and
# the bridge's CPU seconds per 100,000 requests.
#   BENCH_SECONDS     duration of the load (default 10)
#   BENCH_CONNECTIONS open connections (default 4)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/wait.sh"
bridge=${BRIDGE:-$root/build/src/orvin-mumble-bridge}
seconds=${BENCH_SECONDS:-10}
connections=${BENCH_CONNECTIONS:-4}
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

work=$(mktemp -d)
export APPDATA="$work"
"$bridge" --port "$port" >"$work/bridge.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
wait_until 5 "the bridge to listen on port $port" grep -q "listening" "$work/bridge.log"

cat >"$work/pos.lua" <<'LUA'
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"x":1234.5,"y":-678.25,"z":42.0,"yaw":1.5708,"cell_id":"Whiterun","player_name":"Lydia"}'
LUA

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
ticks_per_second=$(getconf CLK_TCK)
before=$(cpu_ticks)
wrk -t1 -c"$connections" -d"${seconds}s" --latency -s "$work/pos.lua" "http://127.0.0.1:$port/pos" >"$work/wrk.txt"
after=$(cpu_ticks)

requests=$(awk '/requests in/ {print $1}' "$work/wrk.txt")
rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.txt")
p50=$(awk '$1 == "50%" {print $2}' "$work/wrk.txt")
p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
errors=$(awk '/Non-2xx/ {print $NF}' "$work/wrk.txt")
cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" 'BEGIN {printf "%.2f", t / hz}')
per100k=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v n="$requests" 'BEGIN {printf "%.3f", (t / hz) / n * 100000}')

echo "POST /pos, ${connections} keep-alive connections, ${seconds} s"
echo "requests:            $requests (non-2xx: ${errors:-0})"
echo "requests per second: $rps"
echo "latency p50:         $p50"
echo "latency p99:         $p99"
echo "bridge CPU:          ${cpu} s (${per100k} s per 100,000 requests)"
