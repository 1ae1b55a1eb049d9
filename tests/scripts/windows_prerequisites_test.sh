#!/usr/bin/env bash
# The Windows stage's prerequisites check (scripts/windows-prerequisites.sh, the first argument)
# against PATHs that lack Wine, the cross compiler or neither: it fails with one line naming what
# is missing, and passes silently when nothing is.
set -euo pipefail
check=$1
cross=$(mktemp -d)
trap 'rm -rf "$cross"' EXIT
# A folder with the cross compiler alone; Debian's wine64 package keeps Wine's loader in /usr/lib/wine.
for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix; do
  ln -s "$(command -v "$tool")" "$cross/$tool"
done
wine=/usr/lib/wine

failures=0
# PATH, the check's argument, the exit status expected, and what its output must name (or be).
expect() {
  local path=$1 argument=$2 want_status=$3 want_text=$4 output status=0
  output=$(PATH=$path "$BASH" "$check" $argument 2>&1) || status=$?
  if ((status != want_status)) || [[ $output != "$want_text" ]]; then
    echo "FAIL: PATH=$path $argument: status $status (want $want_status), output: '$output' (want '$want_text')"
    failures=$((failures + 1))
  fi
}
missing_wine='the Windows stage cannot run: not on PATH: wine64 (Debian package wine64)'
missing_cross='the Windows stage cannot run: not on PATH: x86_64-w64-mingw32-gcc-posix (Debian package g++-mingw-w64-x86-64-posix), x86_64-w64-mingw32-g++-posix (Debian package g++-mingw-w64-x86-64-posix)'
expect "$cross" --wine 1 "$missing_wine"
expect "$wine" --wine 1 "$missing_cross"
expect "$cross:$wine" --wine 0 ""
expect "$cross" "" 0 ""
expect "$wine" "" 1 "$missing_cross"
((failures == 0)) && echo "all cases passed"
