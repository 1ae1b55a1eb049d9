#!/usr/bin/env bash
# The program's wake-ups a second and CPU with its microphone open but muted, the Linux build and
# then the Windows .exe under Wine (bench_voice_muted_wakeups for each; under Wine the wineserver
# and Wine's other processes apart), each followed by the threads that woke. Both programs are
# pinned to the demo's throwaway server certificate, as scripts/test-windows.sh has them: the
# Linux program of build-demo/ (scripts/demo.sh makes it and the certificate) and the test .exe
# of build-win64-test/; this script brings both up to date.
#   ORVIN_LINUX_BUILD  the Linux build with the benchmark (default: build)
#   ORVIN_DEMO_DIR     the demo's output folder (default: build-demo/out)
#   BENCH_SECONDS      each span (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench="${ORVIN_LINUX_BUILD:-$root/build}/bench/voice/bench_voice_muted_wakeups"
demo=${ORVIN_DEMO_DIR:-$root/build-demo/out}
linux_program="$root/build-demo/src/orvin-mumble-bridge"
[[ -x $bench ]] || { echo "no benchmark at $bench: build the Linux benchmarks first" >&2; exit 1; }
[[ -f $demo/server/cert.pem && -x $linux_program ]] ||
  { echo "no demo certificate in $demo/server or demo program at $linux_program: run scripts/demo.sh first" >&2; exit 1; }

flock /tmp/orvin-build.lock cmake --build "$root/build-demo" --target orvin-mumble-bridge -j "${JOBS:-$(nproc)}" > /dev/null
pin=$(openssl x509 -in "$demo/server/cert.pem" -outform DER | sha256sum | cut -c1-64)
build="$root/build-win64-test"
ORVIN_WIN64_BUILD="$build" ORVIN_WIN64_PACKAGE=0 bash "$root/scripts/build-windows.sh" \
  -DMUMBLE_SERVER_CERT_SHA256="$pin" -DMUMBLE_DEFAULT_HOST=127.0.0.1 -DORVIN_BUILD_TESTS=ON > /dev/null
exe="$build/src/orvin-mumble-bridge.exe"

export ORVIN_PROGRAM_SERVER_CERT="$demo/server"
ORVIN_LINUX_PROGRAM="$linux_program" "$bench"
# As scripts/test-windows.sh sets Wine up; the first start of a prefix creates it.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
/usr/lib/wine/wine64 "$exe" --version > /dev/null
ORVIN_WINDOWS_PROGRAM="$exe" "$bench"
