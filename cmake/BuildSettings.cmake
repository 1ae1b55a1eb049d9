# Build-time settings of the bridge: the server certificate pin and the default host.
set(MUMBLE_SERVER_CERT_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
    CACHE STRING "SHA-256 of the Mumble server's certificate (DER), 64 hex digits")
set(MUMBLE_DEFAULT_HOST "voice.tessaland.net"
    CACHE STRING "Default Mumble server host of --mumble-host")

if(NOT MUMBLE_SERVER_CERT_SHA256 MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "MUMBLE_SERVER_CERT_SHA256 must be 64 hex digits, got '${MUMBLE_SERVER_CERT_SHA256}'")
endif()
string(LENGTH "${MUMBLE_SERVER_CERT_SHA256}" _pin_length)
if(NOT _pin_length EQUAL 64)
  message(FATAL_ERROR "MUMBLE_SERVER_CERT_SHA256 must be 64 hex digits, got ${_pin_length} characters")
endif()
string(TOLOWER "${MUMBLE_SERVER_CERT_SHA256}" ORVIN_SERVER_CERT_PIN)
if(MUMBLE_DEFAULT_HOST STREQUAL "")
  message(FATAL_ERROR "MUMBLE_DEFAULT_HOST must not be empty")
endif()

message(STATUS "MUMBLE_SERVER_CERT_SHA256 = ${ORVIN_SERVER_CERT_PIN}")
message(STATUS "MUMBLE_DEFAULT_HOST = ${MUMBLE_DEFAULT_HOST}")

# The project's own code is compiled with these warnings; the project's CI builds (the test
# command) make them errors, so a newer compiler's new warning does not stop a player's build.
option(ORVIN_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" OFF)
add_library(orvin_warnings INTERFACE)
target_compile_options(orvin_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  $<$<BOOL:${ORVIN_WARNINGS_AS_ERRORS}>:-Werror>
  # GCC 12 misreports the frame allocator of Asio's coroutines as a mismatched new/delete.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>
  # GCC 12 at -O3 reports overlapping copies inside libstdc++'s string concatenation that cannot
  # happen (GCC bug 105329); the same code is checked at -O2 and by clang.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release>>:-Wno-restrict>)

if(WIN32)
  # Windows 10 and later. windows.h (which Asio includes) must not define min and max, which
  # break std::min, nor pull in the old winsock.h next to Asio's winsock2.h.
  add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
  # The AVX code chosen at run time (RNNoise, the resampler) may spill 32-byte vectors with
  # aligned moves, but Windows aligns the stack to 16 bytes only (GCC bug 54412): unaligned
  # moves everywhere, which cost nothing on processors with AVX.
  add_compile_options(-Wa,-muse-unaligned-vector-move)
  # MinGW-w64's posix thread model: Asio picks its internal thread type by whether pthread.h came
  # in before it, so files that include <mutex> first and files that include Asio first would
  # disagree on that type, and an io_context made in one and destroyed in another joins garbage
  # (seen as a hang under Wine). Every file takes the POSIX one.
  if(MINGW)
    add_compile_definitions(BOOST_ASIO_HAS_PTHREADS=1)
  endif()
endif()

if(ORVIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
