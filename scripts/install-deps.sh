#!/usr/bin/env bash
# Installs every build, run and test dependency from Debian 12 packages.
# Idempotent and non-interactive: packages already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libssl-dev libopus-dev
  libprotobuf-dev protobuf-compiler
  libspdlog-dev libfmt-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsoxr-dev
  clang-14 libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine64 dpkg-dev zip
  mumble-server openssl wrk curl procps
  mumble xvfb sqlite3
  libcubeb-dev pulseaudio pulseaudio-utils
  chromium chromium-driver espeak-ng sox libsox-fmt-pulse
  libwebrtc-audio-processing-dev autoconf automake libtool
  libmysofa-dev libmysofa1 libkissfft-dev
)

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# The Windows build cross-compiles libraries from Debian's source packages (apt-get source),
# which needs a deb-src entry for the archive the binary packages come from.
need_update=0
if ! grep -rqsE --include='*.list' --include='*.sources' '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/orvin-deb-src.sources > /dev/null
  else
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^([[:space:]]*)deb /\1deb-src /' |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/orvin-deb-src.list > /dev/null
  fi
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})) || ((need_update)); then
  "${sudo_cmd[@]}" apt-get update -q
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
