# RNNoise 0.1.1, the last release with its model compiled in. Debian 12 does not package it, so
# its seven library sources are compiled here, on Linux as for Windows, from the release's source
# tarball, whose digest is checked. The unpacked source stays in the build tree: a configured
# tree needs the tarball only once.
#   ORVIN_RNNOISE_TARBALL  the tarball (default: the repository's third_party/, or the environment
#                          variable of the same name)
set(rnnoise_commit 6cbfd53eb348a8d394e0757b4025c6ded34eb2b6)
set(rnnoise_sha256 1b595c7a4edae043f3337ba4fd6f1ce41d787a8782b55435461b7b174ee57950)
if(DEFINED ENV{ORVIN_RNNOISE_TARBALL})
  set(rnnoise_default_tarball "$ENV{ORVIN_RNNOISE_TARBALL}")
else()
  set(rnnoise_default_tarball "${PROJECT_SOURCE_DIR}/third_party/rnnoise-0.1.1.tar.gz")
endif()
set(ORVIN_RNNOISE_TARBALL "${rnnoise_default_tarball}" CACHE FILEPATH "RNNoise 0.1.1 source tarball")

set(rnnoise_root "${CMAKE_BINARY_DIR}/third_party")
set(rnnoise_dir "${rnnoise_root}/rnnoise-0.1.1")
set(rnnoise_stamp "${rnnoise_dir}.sha256")
# Our one change to its source; the stamp holds both digests, so that a new patch unpacks anew.
set(rnnoise_patch "${CMAKE_CURRENT_LIST_DIR}/rnnoise-layers-by-row.patch")
file(SHA256 "${rnnoise_patch}" rnnoise_patch_sha256)
if(EXISTS "${rnnoise_stamp}")
  file(READ "${rnnoise_stamp}" rnnoise_unpacked)
endif()
if(NOT rnnoise_unpacked STREQUAL "${rnnoise_sha256} ${rnnoise_patch_sha256}")
  if(NOT EXISTS "${ORVIN_RNNOISE_TARBALL}")
    message(FATAL_ERROR
      "RNNoise 0.1.1 source not found at ${ORVIN_RNNOISE_TARBALL}.\n"
      "It is xiph/rnnoise at tag v0.1.1 (commit ${rnnoise_commit}), from https://gitlab.xiph.org/xiph/rnnoise "
      "or its copy https://github.com/xiph/rnnoise, packed by git 2.39 as\n"
      "  git archive --format=tar.gz --prefix=rnnoise-0.1.1/ -o rnnoise-0.1.1.tar.gz ${rnnoise_commit}\n"
      "(sha256 ${rnnoise_sha256}). Point ORVIN_RNNOISE_TARBALL at it.")
  endif()
  file(SHA256 "${ORVIN_RNNOISE_TARBALL}" rnnoise_found)
  if(NOT rnnoise_found STREQUAL rnnoise_sha256)
    message(FATAL_ERROR "${ORVIN_RNNOISE_TARBALL} has the sha256 ${rnnoise_found}, not ${rnnoise_sha256}")
  endif()
  # Unpacked beside, then moved in place: an interrupted configure leaves no half a source.
  file(REMOVE_RECURSE "${rnnoise_dir}" "${rnnoise_root}/unpacking")
  file(ARCHIVE_EXTRACT INPUT "${ORVIN_RNNOISE_TARBALL}" DESTINATION "${rnnoise_root}/unpacking")
  find_program(ORVIN_PATCH patch REQUIRED)
  execute_process(COMMAND "${ORVIN_PATCH}" -p1 --batch --quiet -i "${rnnoise_patch}"
    WORKING_DIRECTORY "${rnnoise_root}/unpacking/rnnoise-0.1.1" RESULT_VARIABLE rnnoise_patched)
  if(NOT rnnoise_patched EQUAL 0)
    message(FATAL_ERROR "${rnnoise_patch} does not apply to RNNoise 0.1.1")
  endif()
  file(RENAME "${rnnoise_root}/unpacking/rnnoise-0.1.1" "${rnnoise_dir}")
  file(REMOVE_RECURSE "${rnnoise_root}/unpacking")
  file(WRITE "${rnnoise_stamp}" "${rnnoise_sha256} ${rnnoise_patch_sha256}")
  message(STATUS "RNNoise 0.1.1 unpacked from ${ORVIN_RNNOISE_TARBALL}")
endif()

# Optimised in every build type, so that debug and sanitizer builds can process seconds of audio
# in their tests. Fast math makes a frame about a fifth cheaper; the library allows it with its
# approximations on (FLOAT_APPROX), and its input is never NaN, coming from 16-bit samples.
set(rnnoise_options -O3 -ffast-math -w)
set(rnnoise_definitions RNNOISE_BUILD FLOAT_APPROX)

# Its signal code twice, each under its own names: for any x86-64 and for AVX2 with FMA, never for
# the building machine alone. src/capture/rnnoise_builds.c runs one of them.
set(rnnoise_signal_sources denoise rnn pitch kiss_fft celt_lpc)
list(TRANSFORM rnnoise_signal_sources PREPEND "${rnnoise_dir}/src/")
list(TRANSFORM rnnoise_signal_sources APPEND ".c")
foreach(build IN ITEMS "portable" "avx2_fma -mavx2 -mfma")
  separate_arguments(parts UNIX_COMMAND "${build}")
  list(POP_FRONT parts name)
  add_library(rnnoise_${name} OBJECT ${rnnoise_signal_sources})
  target_compile_options(rnnoise_${name} PRIVATE ${rnnoise_options} ${parts}
    -include "${CMAKE_CURRENT_LIST_DIR}/rnnoise-build-names.h")
  target_compile_definitions(rnnoise_${name} PRIVATE ${rnnoise_definitions} RNN_BUILD=${name})
  target_include_directories(rnnoise_${name} PRIVATE "${rnnoise_dir}/include")
endforeach()
add_library(rnnoise_builds OBJECT "${PROJECT_SOURCE_DIR}/src/capture/rnnoise_builds.c")
target_include_directories(rnnoise_builds PRIVATE "${PROJECT_SOURCE_DIR}/src" "${rnnoise_dir}/include")
target_compile_definitions(rnnoise_builds PRIVATE RNNOISE_BUILD)
target_compile_options(rnnoise_builds PRIVATE -O2 -Wall -Wextra -Wpedantic
  $<$<BOOL:${ORVIN_WARNINGS_AS_ERRORS}>:-Werror>)

add_library(rnnoise STATIC "${rnnoise_dir}/src/rnn_data.c" "${rnnoise_dir}/src/rnn_reader.c"
  $<TARGET_OBJECTS:rnnoise_portable> $<TARGET_OBJECTS:rnnoise_avx2_fma> $<TARGET_OBJECTS:rnnoise_builds>)
target_compile_definitions(rnnoise PRIVATE ${rnnoise_definitions})
target_compile_options(rnnoise PRIVATE ${rnnoise_options})
# Its own header only, as a system header: the project's warnings are not its business.
target_include_directories(rnnoise SYSTEM PUBLIC "${rnnoise_dir}/include")
if(NOT WIN32)
  target_link_libraries(rnnoise PRIVATE m)
endif()
