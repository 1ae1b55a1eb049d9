#!/usr/bin/env bash
# Builds the Windows platform layer and the local blocks with MinGW-w64 and runs their test
# program under Wine, on real Win32 file mappings.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-win32"
mkdir -p "$out/include"
# Only Boost's header-only parts are used; MinGW must not see the host's other headers.
ln -sfn /usr/include/boost "$out/include/boost"
: > "$out/include/.keep"

sources=(
  src/common/error.cpp
  src/platform/shared_memory.cpp
  src/platform/shared_memory_win32.cpp
  src/local/wide_text.cpp
  src/local/mumble_link_writer.cpp
  src/local/talking_overlay.cpp
  tests/win32/shared_memory_win32_test.cpp
)
cd "$root"
flock /tmp/orvin-build.lock x86_64-w64-mingw32-g++-posix -std=c++20 -O1 \
  -Wall -Wextra -Wpedantic -Wshadow -Werror \
  -I src -I "$out/include" -DBOOST_ALL_NO_LIB \
  "${sources[@]}" -static -o "$out/shared_memory_win32_test.exe"

export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
/usr/lib/wine/wine64 "$out/shared_memory_win32_test.exe"
