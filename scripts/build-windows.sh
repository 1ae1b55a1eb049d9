#!/usr/bin/env bash
# Builds the bridge for 64-bit Windows on Debian 12: installs what is missing, cross-builds the
# libraries once into a cache folder keyed by their versions, builds orvin-mumble-bridge.exe in
# build-win64/ and packs it with the HRTF set it reads, its player README and licences into dist/.
# Arguments go to the program's configure step (e.g. -DMUMBLE_SERVER_CERT_SHA256=<digest>).
#   ORVIN_CUBEB_TARBALL  cubeb's source (default: the repository's third_party/)
#   ORVIN_WEBRTC_TARBALL webrtc-audio-processing 0.3.1's source (default: the same folder)
#   ORVIN_RNNOISE_TARBALL RNNoise 0.1.1's source (default: the same folder), unpacked by the
#                        program's configure step (cmake/RNNoise.cmake)
#   ORVIN_WIN64_CACHE    the library cache (default: ${XDG_CACHE_HOME:-$HOME/.cache}/orvin-win64-deps)
#   ORVIN_WIN64_BUILD    the program's build folder (default: build-win64)
#   ORVIN_WIN64_PACKAGE  0: no zip (for builds with test settings)
#   ORVIN_WIN64_INPUTS_ONLY 1: only check the inputs (the cross compiler, Debian's source packages,
#                        each tarball and its sha256), say which libraries are cached, build nothing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$root/cmake/toolchain-mingw64.cmake"
lock=/tmp/orvin-build.lock
jobs=${JOBS:-$(nproc)}

cubeb_commit=70b4e3db7822de4d534959885cda109d6edbee36
cubeb_sha256=089a5b1e0837532e549817fb95dce6f330741c7d6f4efac7b1d57e0fb850db7f
cubeb_tarball=${ORVIN_CUBEB_TARBALL:-$root/third_party/cubeb-${cubeb_commit:0:7}.tar.gz}
# The PulseAudio project's copy of WebRTC's audio processing, tag v0.3.1: Debian's source package
# does not download, and 0.3, the version of Debian's binary package, has no Windows build files.
webrtc_commit=e882a5442ac22c93648e12837248d651d18b9247
webrtc_sha256=e50e24d0d136e204ffac39f3f2b36da28988e247a43f7f1b01bb092a8612930b
webrtc_tarball=${ORVIN_WEBRTC_TARBALL:-$root/third_party/webrtc-audio-processing-0.3.1.tar.gz}
# Unpacked by the program's configure step, which holds its digest.
rnnoise_commit=$(sed -n 's/^set(rnnoise_commit \([0-9a-f]*\))$/\1/p' "$root/cmake/RNNoise.cmake")
rnnoise_sha256=$(sed -n 's/^set(rnnoise_sha256 \([0-9a-f]*\))$/\1/p' "$root/cmake/RNNoise.cmake")
rnnoise_tarball=${ORVIN_RNNOISE_TARBALL:-$root/third_party/rnnoise-0.1.1.tar.gz}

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
bash "$root/scripts/windows-prerequisites.sh"

declare -A version=(
  [opus]=$(source_versions opus | head -n 1)
  [openssl]=$(source_versions openssl | head -n 1)
  [protobuf]=$(source_versions protobuf | head -n 1)
  [cubeb]=${cubeb_commit:0:7}
  [webrtc]=0.3.1
  [zlib]=$(source_versions zlib | head -n 1)
  [libmysofa]=$(source_versions libmysofa | head -n 1)
  [kissfft]=$(source_versions kissfft | head -n 1)
  [googletest]=$(dpkg-query -W -f='${Version}' googletest)
  [mingw]=$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)
)
# In build order: libmysofa needs zlib.
libraries=(opus openssl protobuf cubeb webrtc zlib libmysofa kissfft googletest)
for lib in opus openssl protobuf zlib libmysofa kissfft; do
  if [[ -z ${version[$lib]} ]]; then
    echo "apt-get source cannot find $lib: is there a deb-src entry?" >&2
    exit 1
  fi
done
# The recipe revision r1 changes when the way the libraries are built changes. webrtc's source is
# fixed by its digest, so a cache without it only lacks that library and builds it.
key="r1-opus${version[opus]}-openssl${version[openssl]}-protobuf${version[protobuf]}-cubeb${version[cubeb]}"
key+="-gtest${version[googletest]}-mingw${version[mingw]}"
# A version's epoch (zlib's "1:") is left out: a colon would split the prefix's pkg-config path.
key+="-zlib${version[zlib]#*:}-mysofa${version[libmysofa]}-kissfft${version[kissfft]}"
cache=${ORVIN_WIN64_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvin-win64-deps}/$key
prefix="$cache/prefix"
work="$cache/work"
echo "[win64] libraries: $cache"

# A source that is not a Debian package: stops the build when it is missing, saying where upstream
# has it (the lines after the first three arguments), or when its digest is not the one expected.
need_source() {
  local tarball=$1 sha256=$2 variable=$3
  shift 3
  if [[ ! -f $tarball ]]; then
    printf '%s\n' "$@" >&2
    echo "(sha256 $sha256) and set $variable to its path." >&2
    exit 1
  fi
  if ! echo "$sha256  $tarball" | sha256sum --check --status; then
    echo "$tarball does not have the sha256 $sha256" >&2
    exit 1
  fi
  echo "[win64] source $(basename "$tarball"): sha256 $sha256"
}
# cubeb has no source package that downloads, webrtc-audio-processing's home is not GitHub, and
# Debian 12 has no RNNoise.
need_source "$cubeb_tarball" "$cubeb_sha256" ORVIN_CUBEB_TARBALL \
  "cubeb source not found at $cubeb_tarball." \
  "Download GitHub's archive of mozilla/cubeb at commit $cubeb_commit:" \
  "  https://github.com/mozilla/cubeb/archive/$cubeb_commit.tar.gz"
need_source "$webrtc_tarball" "$webrtc_sha256" ORVIN_WEBRTC_TARBALL \
  "webrtc-audio-processing 0.3.1 source not found at $webrtc_tarball." \
  "It is tag v0.3.1 (commit $webrtc_commit) of https://gitlab.freedesktop.org/pulseaudio/webrtc-audio-processing" \
  "(also on branch 'update' of https://github.com/ford-prefect/webrtc-audio-processing), packed by git 2.39 as" \
  "  git archive --format=tar.gz --prefix=webrtc-audio-processing-0.3.1/ -o webrtc-audio-processing-0.3.1.tar.gz $webrtc_commit"
need_source "$rnnoise_tarball" "$rnnoise_sha256" ORVIN_RNNOISE_TARBALL \
  "RNNoise 0.1.1 source not found at $rnnoise_tarball." \
  "It is tag v0.1.1 (commit $rnnoise_commit) of https://gitlab.xiph.org/xiph/rnnoise, packed by git 2.39 as" \
  "  git archive --format=tar.gz --prefix=rnnoise-0.1.1/ -o rnnoise-0.1.1.tar.gz $rnnoise_commit"
if [[ ${ORVIN_WIN64_INPUTS_ONLY:-0} == 1 ]]; then
  for lib in "${libraries[@]}"; do
    if [[ -f $cache/$lib.done ]]; then
      echo "[win64] $lib: cached"
    else
      echo "[win64] $lib: to be built from ${version[$lib]}"
    fi
  done
  echo "[win64] inputs complete: $((SECONDS - started)) s"
  exit 0
fi
mkdir -p "$prefix/include" "$work"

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

# 0.3.1 configures for MinGW as it is; four of its sources need changes to compile there: MinGW's
# libstdc++ claims glibc's backtrace(), MSVC's structured exceptions name a thread for the
# debugger, and a few includes name Windows headers in another case than MinGW's files have.
patch_webrtc_for_mingw() {
  sed -i 's/^#if defined(__GLIBCXX__) && !defined(__UCLIBC__)$/& \&\& !defined(WEBRTC_WIN)/' webrtc/base/checks.cc
  sed -i '/^void SetCurrentThreadName/,/^}/ s/^#if defined(WEBRTC_WIN)$/#if defined(WEBRTC_WIN) \&\& defined(_MSC_VER)/' \
    webrtc/base/platform_thread.cc
  sed -i 's/<Windows\.h>/<windows.h>/' webrtc/system_wrappers/source/rw_lock_win.h webrtc/system_wrappers/source/file_impl.cc
  sed -i 's/"Mmsystem\.h"/<mmsystem.h>/' webrtc/system_wrappers/source/event_timer_win.cc \
    webrtc/system_wrappers/source/trace_win.cc
  [[ $(grep -c '^#if defined(__GLIBCXX__) && !defined(__UCLIBC__) && !defined(WEBRTC_WIN)$' webrtc/base/checks.cc) == 2 ]] &&
    grep -q '^#if defined(WEBRTC_WIN) && defined(_MSC_VER)$' webrtc/base/platform_thread.cc &&
    ! grep -rqE '<Windows\.h>|"Mmsystem\.h"' webrtc/system_wrappers/source ||
    { echo "the MinGW changes no longer apply to this webrtc-audio-processing source" >&2; return 1; }
}

build_webrtc() {
  tar xzf "$webrtc_tarball"
  cd webrtc-audio-processing-0.3.1
  patch_webrtc_for_mingw
  # autogen.sh runs configure with its arguments.
  locked ./autogen.sh --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix \
    --disable-shared --prefix="$prefix"
  locked make -j "$jobs"
  make install
}

# Only the libraries: zlib's example programs, libmysofa's and kissfft's tests and tools are not
# built. libmysofa's install puts the MIT KEMAR set into share/libmysofa, where the program's
# build takes it from.
build_zlib() {
  enter_debian_source zlib
  locked env CHOST=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    RANLIB=x86_64-w64-mingw32-ranlib ./configure --static --prefix="$prefix"
  locked make -j "$jobs" libz.a
  make install
}

build_libmysofa() {
  enter_debian_source libmysofa
  cmake_library . -DBUILD_TESTS=OFF -DZLIB_ROOT="$prefix"
}

build_kissfft() {
  enter_debian_source kissfft
  # Its CMake file sets the GNU install folders for Unix builds only.
  cmake_library . -DKISSFFT_STATIC=ON -DKISSFFT_DATATYPE=float -DKISSFFT_TEST=OFF -DKISSFFT_TOOLS=OFF \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_INCLUDEDIR=include -DCMAKE_INSTALL_BINDIR=bin
}

build_googletest() {
  cmake_library /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
}

for lib in "${libraries[@]}"; do
  if [[ -f $cache/$lib.done ]]; then
    echo "[win64] $lib: cached"
  else
    timed "$lib" build_library "$lib"
  fi
done
for lib in "${libraries[@]}"; do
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
# here when new, given settings, or built against other libraries. Binaural rendering is asked
# for by name: the libraries for it are always built above, and a tree configured before they
# were would otherwise keep its cached "off".
if [[ ! -f $build/CMakeCache.txt || $# -gt 0 ||
  $(sed -n 's/^ORVIN_DEPS_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt") != "$prefix" ]]; then
  timed "configure" locked cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DORVIN_DEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DORVIN_WARNINGS_AS_ERRORS=ON -DORVIN_BINAURAL=ON \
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
# The player's README, the program's licence and the licences of the libraries in the .exe, with
# Notepad-friendly line ends.
sed 's/$/\r/' "$root/packaging/windows/README.txt" > "$staging/README.txt"
sed 's/$/\r/' "$root/LICENSE" > "$staging/LICENSE.txt"
sed 's/$/\r/' "$root/packaging/windows/THIRD_PARTY_NOTICES.txt" > "$staging/THIRD_PARTY_NOTICES.txt"
# The MIT KEMAR set for binaural rendering, which the .exe reads from its own folder (the build put
# it beside the .exe).
cp "$build/src/MIT_KEMAR_normal_pinna.sofa" "$staging/"
(cd "$staging" && zip -q -X "$package" orvin-mumble-bridge.exe MIT_KEMAR_normal_pinna.sofa README.txt LICENSE.txt \
  THIRD_PARTY_NOTICES.txt)

echo "[win64] $package"
echo "[win64] total: $((SECONDS - started)) s"
