#!/usr/bin/env bash
# The layering check passes on the tree as it is and fails on a copy with one upward include
# planted (common including start-up), naming the file and the folder it reached.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/scripts/check-layering.sh" "$root"

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$root/src" "$copy/src"
echo '#include "app/startup.hpp"' >> "$copy/src/common/clock.hpp"
if output=$(bash "$root/scripts/check-layering.sh" "$copy" 2>&1); then
  echo "FAIL: the planted upward include was not caught" >&2
  exit 1
fi
grep -q 'src/common/clock.hpp:.* includes app/' <<<"$output" || { echo "FAIL: unexpected report: $output" >&2; exit 1; }
echo "ok: $output"
