#!/usr/bin/env bash
# Fails when an include of the project's own headers breaks the directions in src/layers.txt.
# `check-layering.sh [ROOT]`: ROOT is the checkout (the script's own by default).
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
rules="$root/src/layers.txt"
declare -A allowed=()
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  folder=${line%%:*}
  allowed[$folder]=" ${line#*:} "
done < "$rules"

broken=0
while IFS= read -r -d '' file; do
  relative=${file#"$root/src/"}
  folder=${relative%%/*}
  if [[ -z ${allowed[$folder]+set} ]]; then
    echo "layering: src/$folder is not listed in src/layers.txt" >&2
    broken=1
    continue
  fi
  while IFS=: read -r number target; do
    [[ $target == "$folder" ]] && continue
    if [[ ${allowed[$folder]} != *" $target "* ]]; then
      echo "layering: src/$relative:$number includes $target/, which src/$folder may not" >&2
      broken=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_0-9]+/' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([a-z_0-9]+)\/.*/\1:\2/' || true)
done < <(find "$root/src" -mindepth 2 -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0)
exit "$broken"
