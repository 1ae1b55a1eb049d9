#!/usr/bin/env bash
# How often each thread of a running process wakes: its voluntary context switches (each wait it
# ends is a wake-up) over SECONDS (default 10), per second: the total, then each, busiest first. For
# finding what runs in a bridge whose microphone is open but muted, beside what
# bench_voice_beside_client prints for the whole process.
#   bench/voice/wakeups.sh PID [SECONDS]
set -euo pipefail
pid=${1:?usage: wakeups.sh PID [SECONDS]}
seconds=${2:-10}
[[ -d /proc/$pid/task ]] || { echo "no process $pid" >&2; exit 1; }

snapshot() {
  for task in /proc/"$pid"/task/*; do
    local count
    count=$(awk '/^voluntary_ctxt_switches:/ {print $2}' "$task/status" 2>/dev/null) || continue
    [ -n "$count" ] && printf '%s %s %s\n' "${task##*/}" "$count" "$(tr ' ' '_' <"$task/comm" 2>/dev/null)"
  done
}

before=$(snapshot)
sleep "$seconds"
after=$(snapshot)
# Threads present at both ends: tid, name, wake-ups a second.
join <(sort <<<"$before") <(sort <<<"$after") |
  awk -v s="$seconds" '{ rate = ($4 - $2) / s; total += rate; printf "%8.1f/s  %s (%s)\n", rate, $3, $1 }
                       END { printf "%8.1f/s  in all\n", total }' |
  sort -rn
