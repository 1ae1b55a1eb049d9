#!/usr/bin/env bash
# Checks that the tools of the Windows stage are on PATH: the MinGW-w64 cross compiler and, with
# --wine, Wine's 64-bit loader. When any is missing it prints one line naming each with the Debian
# package that has it, and exits 1: a stage that cannot check must not pass.
set -euo pipefail
tools=(x86_64-w64-mingw32-gcc-posix:g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix)
[[ ${1:-} == --wine ]] && tools+=(wine64:wine64)
missing=()
for tool in "${tools[@]}"; do
  command -v "${tool%%:*}" > /dev/null || missing+=("${tool%%:*} (Debian package ${tool#*:})")
done
if ((${#missing[@]})); then
  printf -v list '%s, ' "${missing[@]}"
  echo "the Windows stage cannot run: not on PATH: ${list%, }" >&2
  exit 1
fi
