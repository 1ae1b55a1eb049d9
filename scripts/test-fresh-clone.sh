#!/usr/bin/env bash
# The repository alone: clones its committed HEAD into an empty temporary folder, with nothing
# beside it, and there starts the README's run command on a free port (it installs what is
# missing, configures, builds the program alone with all cores and runs it) until /health
# answers, stops it, and runs the Windows build's input check (the cross compiler, Debian's
# source packages, each tarball of third_party/ and its sha256; libraries already cross-built
# into the cache are reused, nothing is built). Prints how long each took, from the clone on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvin-fresh-clone.XXXXXX")
clone="$work/orvin-mumble-bridge"
run=""
stop_run() {
  # The run command and everything it started (the build, then the program) are one group;
  # started in the background, they ignore SIGINT until the program sets its own handler.
  [[ -z $run ]] || { kill -TERM -- "-$run" 2> /dev/null || true; wait "$run" 2> /dev/null || true; }
  run=""
}
trap 'stop_run; rm -rf "$work"' EXIT
say() { echo "[fresh clone] $*"; }

started=$SECONDS
git clone -q "$root" "$clone"
say "cloned $(git -C "$clone" rev-parse --short HEAD) into $clone: $((SECONDS - started)) s"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Its own HOME: the program reads no preferences of the user running the tests.
mkdir -p "$work/home"
(cd "$clone" && HOME="$work/home" exec setsid bash scripts/run.sh --port "$port") > "$work/run.log" 2>&1 &
run=$!
until curl -sf "http://127.0.0.1:$port/health" > /dev/null; do
  if ! kill -0 "$run" 2> /dev/null; then
    tail -n 40 "$work/run.log" >&2
    echo "[fresh clone] the run command ended before /health answered (its output above)" >&2
    exit 1
  fi
  sleep 0.5
done
say "bridge listening on 127.0.0.1:$port: $((SECONDS - started)) s after the clone began"
kill -INT "$run"
status=0
wait "$run" || status=$?
run=""
((status == 0)) || { echo "[fresh clone] the bridge stopped with status $status after Ctrl-C" >&2; exit 1; }

checked=$SECONDS
ORVIN_WIN64_INPUTS_ONLY=1 bash "$clone/scripts/build-windows.sh"
say "Windows build's inputs complete: $((SECONDS - checked)) s, $((SECONDS - started)) s after the clone began"
