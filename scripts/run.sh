#!/usr/bin/env bash
# Installs what is missing, builds the bridge and runs it; arguments go to the bridge.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
flock /tmp/orvin-build.lock cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
flock /tmp/orvin-build.lock cmake --build build --target orvin-mumble-bridge -j"${JOBS:-$(nproc)}"
exec build/src/orvin-mumble-bridge "$@"
