# Every dependency comes from a Debian 12 package (scripts/install-deps.sh), except RNNoise, which
# is built from its source tarball (cmake/RNNoise.cmake). For Windows the libraries are
# cross-built from Debian's sources, and from the repository's third_party/ where Debian has
# none, into the toolchain's prefix (scripts/build-windows.sh) and linked statically.
find_package(Threads REQUIRED)
if(WIN32)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(Protobuf_USE_STATIC_LIBS TRUE)
  # The host's Debian headers, used header-only (its spdlog package describes a compiled
  # library), reached through links in the prefix so MinGW sees no other host header.
  find_path(ORVIN_HEADER_ONLY_INCLUDE_DIR spdlog/spdlog.h REQUIRED)
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  target_include_directories(spdlog::spdlog INTERFACE ${ORVIN_HEADER_ONLY_INCLUDE_DIR})
  target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${ORVIN_HEADER_ONLY_INCLUDE_DIR})
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 INTERFACE ${ORVIN_HEADER_ONLY_INCLUDE_DIR})
else()
  find_package(spdlog REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(CLI11 REQUIRED)
endif()
find_package(Boost 1.81 EXACT REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Protobuf 3.21 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
if(WIN32)
  # opus's build turns on _FORTIFY_SOURCE, whose checks MinGW keeps in libssp.
  set_property(TARGET PkgConfig::OPUS APPEND PROPERTY INTERFACE_LINK_LIBRARIES ssp)
endif()
find_package(cubeb REQUIRED)
# The microphone's echo canceller, high-pass filter and voice detector: Debian's package on Linux,
# a cross-built 0.3.1 on Windows, whose timers need winmm.
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing>=0.3)
if(WIN32)
  set_property(TARGET PkgConfig::WEBRTC_APM APPEND PROPERTY INTERFACE_LINK_LIBRARIES winmm)
  # Its .pc undefines __STRICT_ANSI__ for M_PI in its headers, which libstdc++ warns about in every
  # file (an error here) and which unsettles its C++20 headers; M_PI comes with this instead.
  get_target_property(webrtc_options PkgConfig::WEBRTC_APM INTERFACE_COMPILE_OPTIONS)
  list(REMOVE_ITEM webrtc_options -U__STRICT_ANSI__)
  set_target_properties(PkgConfig::WEBRTC_APM PROPERTIES INTERFACE_COMPILE_OPTIONS "${webrtc_options}")
  set_property(TARGET PkgConfig::WEBRTC_APM APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS _USE_MATH_DEFINES)
endif()
include(cmake/RNNoise.cmake)
# Binaural voice: libmysofa reads the measured head-related impulse responses (libmysofa1 ships
# the MIT KEMAR set in /usr/share/libmysofa) and kissfft (BSD, small, links statically into the
# .exe, unlike GPL FFTW3) does the convolution's FFTs. Without them the bridge builds with the
# stereo pan only and answers binaural with the missing-set error.
pkg_check_modules(MYSOFA IMPORTED_TARGET libmysofa)
pkg_check_modules(KISSFFT IMPORTED_TARGET kissfft-float)
if(MYSOFA_FOUND AND KISSFFT_FOUND)
  set(orvin_binaural_default ON)
else()
  set(orvin_binaural_default OFF)
endif()
option(ORVIN_BINAURAL "Binaural rendering with libmysofa and kissfft" ${orvin_binaural_default})
if(ORVIN_BINAURAL AND NOT (MYSOFA_FOUND AND KISSFFT_FOUND))
  message(FATAL_ERROR "ORVIN_BINAURAL needs libmysofa and kissfft-float (pkg-config)")
endif()
if(ORVIN_BINAURAL AND WIN32)
  # The static libmysofa reads its sets through zlib, which its .pc names for static links only.
  pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
  set_property(TARGET PkgConfig::MYSOFA APPEND PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::ZLIB)
endif()
message(STATUS "ORVIN_BINAURAL = ${ORVIN_BINAURAL}")
