#!/usr/bin/env bash
# Builds the bridge for 64-bit Windows on Debian 12: installs what is missing, cross-builds the
# libraries once into a cache folder keyed by their versions, builds orvin-mumble-bridge.exe in
# build-win64/ and packs it with its player README into dist/.
# Arguments go to the program's configure step (e.g. -DMUMBLE_SERVER_CERT_SHA256=<digest>).
#   ORVIN_CUBEB_TARBALL  cubeb's source (default: ../shared/third_party/ next to the repository)
#   ORVIN_WIN64_CACHE    the library cache (default: ${XDG_CACHE_HOME:-$HOME/.cache}/orvin-win64-deps)
#   ORVIN_WIN64_BUILD    the program's build folder (default: build-win64)
#   ORVIN_WIN64_PACKAGE  0: no zip (for builds with test settings)
# Exits with 3 when cubeb must be built and its source is not there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/toolchain-mingw64.cmake"
lock=/tmp/orvin-build.lock
jobs=${JOBS:-$(nproc)}

cubeb_commit=70b4e3db7822de4d534959885cda109d6edbee36
cubeb_sha256=089a5b1e0837532e549817fb95dce6f330741c7d6f4efac7b1d57e0fb850db7f
cubeb_tarball=${ORVIN_CUBEB_TARBALL:-$root/../shared/third_party/cubeb-${cubeb_commit:0:7}.tar.gz}

started=$SECONDS
timed() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "[win64] $name: $((SECONDS - start)) s"
}

# Builds share the machine with other builds: one at a time.
locked() { flock "$lock" "$@"; }

# The versions of a source package the archive lists, newest (what `apt-get source` takes) first.
source_versions() { apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -urV; }

timed "dependencies installed" bash "$root/scripts/install-deps.sh"

declare -A version=(
  [opus]=$(source_versions opus | head -n 1)
  [openssl]=$(source_versions openssl | head -n 1)
  [protobuf]=$(source_versions protobuf | head -n 1)
  [cubeb]=${cubeb_commit:0:7}
  [googletest]=$(dpkg-query -W -f='${Version}' googletest)
  [mingw]=$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)
)
for lib in opus openssl protobuf; do
  if [[ -z ${version[$lib]} ]]; then
    echo "apt-get source cannot find $lib: is there a deb-src entry?" >&2
    exit 1
  fi
done
# The recipe revision r1 changes when the way the libraries are built changes.
key="r1-opus${version[opus]}-openssl${version[openssl]}-protobuf${version[protobuf]}-cubeb${version[cubeb]}"
key+="-gtest${version[googletest]}-mingw${version[mingw]}"
cache=${ORVIN_WIN64_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvin-win64-deps}/$key
prefix="$cache/prefix"
work="$cache/work"
mkdir -p "$prefix/include" "$work"
echo "[win64] libraries: $cache"

# cubeb has no source package that downloads: its source is needed only while it is not cached.
if [[ ! -f $cache/cubeb.done ]]; then
  if [[ ! -f $cubeb_tarball ]]; then
    echo "cubeb source not found at $cubeb_tarball." >&2
    echo "Download GitHub's archive of mozilla/cubeb at commit $cubeb_commit:" >&2
    echo "  https://github.com/mozilla/cubeb/archive/$cubeb_commit.tar.gz" >&2
    echo "(sha256 $cubeb_sha256) and set ORVIN_CUBEB_TARBALL to its path." >&2
    exit 3
  fi
  if ! echo "$cubeb_sha256  $cubeb_tarball" | sha256sum --check --status; then
    echo "$cubeb_tarball does not have the sha256 $cubeb_sha256" >&2
    exit 1
  fi
fi

# Runs a library's build with its output in a log, shown when it fails.
build_library() {
  local lib=$1
  rm -rf "${work:?}/$lib"
  mkdir -p "$work/$lib"
  # Not a condition: inside one, the subshell would go on past a failing command.
  set +e
  (set -e; cd "$work/$lib"; "build_$lib") > "$work/$lib.log" 2>&1
  local status=$?
  set -e
  if ((status != 0)); then
    tail -n 40 "$work/$lib.log" >&2
    echo "building $lib failed; the whole log is $work/$lib.log" >&2
    exit 1
  fi
  rm -rf "${work:?}/$lib"
  [[ -f $cache/$lib.version ]] || echo "${version[$lib]}" > "$cache/$lib.version"
  if [[ $(cat "$cache/$lib.version") != "${version[$lib]}" ]]; then
    echo "[win64] note: $lib ${version[$lib]} did not download; built from $(cat "$cache/$lib.version")"
  fi
  touch "$cache/$lib.done"
}

# Extracts Debian's source package (with Debian's patches) and enters it: the version the key
# names, else (a mirror may list files it no longer serves) the newest one that downloads.
enter_debian_source() {
  local package=$1 candidate
  for candidate in $(source_versions "$package"); do
    if apt-get source -q "$package=$candidate"; then
      echo "$candidate" > "$cache/$package.version"
      cd "$(find . -mindepth 1 -maxdepth 1 -type d | head -n 1)"
      return
    fi
    rm -rf ./*
  done
  echo "no source of $package downloads" >&2
  return 1
}

cmake_library() {
  local source=$1
  shift
  locked cmake -S "$source" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVIN_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  locked cmake --build build -j "$jobs"
  cmake --install build
}

build_opus() {
  enter_debian_source opus
  # The CMake files of this release are incomplete; its autotools build is the complete one.
  locked ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix --prefix="$prefix" \
    --disable-shared --disable-doc --disable-extra-programs
  locked make -j "$jobs"
  make install
}

build_openssl() {
  enter_debian_source openssl
  locked ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix \
    no-shared no-tests --prefix="$prefix" --libdir=lib
  locked make -j "$jobs" build_libs
  make install_dev
}

build_protobuf() {
  enter_debian_source protobuf
  # Debian's own protoc generates the code; only the library is built.
  cmake_library . -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_WITH_ZLIB=OFF
}

build_cubeb() {
  tar xzf "$cubeb_tarball"
  cmake_library "$(find . -mindepth 1 -maxdepth 1 -type d | head -n 1)" \
    -DBUILD_TESTS=OFF -DBUILD_TOOLS=OFF -DUSE_SANITIZERS=OFF -DBUNDLE_SPEEX=ON
}

build_googletest() {
  cmake_library /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

for lib in opus openssl protobuf cubeb googletest; do
  if [[ -f $cache/$lib.done ]]; then
    echo "[win64] $lib: cached"
  else
    timed "$lib" build_library "$lib"
  fi
done
for lib in opus openssl protobuf cubeb googletest; do
  echo "[win64] $lib $(cat "$cache/$lib.version")"
done
# The Linux build uses the installed -dev package, which the archive may have replaced.
installed_openssl=$(dpkg-query -W -f='${source:Version}' libssl-dev)
if [[ $installed_openssl != "$(cat "$cache/openssl.version")" ]]; then
  echo "[win64] note: OpenSSL $installed_openssl is installed for the Linux build"
fi

# The header-only libraries are the host's Debian packages; MinGW sees them, and no other host
# header, through links in the prefix.
for dir in boost CLI nlohmann spdlog fmt; do
  ln -sfn "/usr/include/$dir" "$prefix/include/$dir"
done

build=${ORVIN_WIN64_BUILD:-$root/build-win64}
# A configured tree reconfigures itself when the project's CMake files change; it is configured
# here when new, given settings, or built against other libraries.
if [[ ! -f $build/CMakeCache.txt || $# -gt 0 ||
  $(sed -n 's/^ORVIN_DEPS_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt") != "$prefix" ]]; then
  timed "configure" locked cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DORVIN_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DORVIN_WARNINGS_AS_ERRORS=ON \
    -DORVIN_BUILD_TESTS=OFF -DORVIN_BUILD_BENCH=OFF "$@"
fi
timed "orvin-mumble-bridge.exe" locked cmake --build "$build" -j "$jobs" --target orvin-mumble-bridge
exe="$build/src/orvin-mumble-bridge.exe"
echo "[win64] $exe"
if [[ ${ORVIN_WIN64_PACKAGE:-1} == 0 ]]; then
  echo "[win64] total: $((SECONDS - started)) s"
  exit 0
fi

program_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
package="$root/dist/orvin-mumble-bridge-$program_version-win64.zip"
staging="$build/package"
rm -rf "$staging" "$package"
mkdir -p "$staging" "$root/dist"
x86_64-w64-mingw32-strip -o "$staging/orvin-mumble-bridge.exe" "$exe"
# Notepad-friendly line ends.
sed 's/$/\r/' "$root/packaging/windows/README.txt" > "$staging/README.txt"
(cd "$staging" && zip -q -X "$package" orvin-mumble-bridge.exe README.txt)

echo "[win64] $package"
echo "[win64] total: $((SECONDS - started)) s"
