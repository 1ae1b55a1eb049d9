#!/usr/bin/env bash
# Runs a cross-built test program under Wine for ctest. Now and then Wine fails to start a
# program at all: the run ends at once, or the program waits on the Wine server for ever (seen:
# two starts at once, each stuck for 18 minutes before its first line), and it prints nothing.
# Such a start is tried once more, and said so; a program that ran (it printed something) is
# never run again, so a failing test still fails. No unit test takes a tenth of the time limit.
# ORVIN_WINE_RETRY_LOG, when set, names a file that collects the second starts.
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  timeout --kill-after=5 60 /usr/lib/wine/wine64 "$@" > "$out"
  status=$?
  if [[ $status -eq 0 || -s $out || $attempt -eq 2 ]]; then
    cat "$out"
    exit "$status"
  fi
  note="Wine did not start ${*} (exit $status, nothing printed); starting it once more"
  echo "$note" >&2
  [[ -n ${ORVIN_WINE_RETRY_LOG:-} ]] && echo "$note" >> "$ORVIN_WINE_RETRY_LOG"
done
