# libFuzzer targets, built only with -DHELMORA_FUZZ=ON and clang (scripts/fuzz
# does both, in build-fuzz/). Every folder under fuzz/ is one target:
#
#   helmora_fuzz_target(<name> LINK <target>...)
#
# makes the executable fuzz-<name> from the folder's .cpp files, which define
# LLVMFuzzerTestOneInput. The folder's corpus/ holds the seed inputs;
# fuzz/support holds what the targets share.
option(HELMORA_FUZZ "Build the libFuzzer targets under fuzz/ (needs clang)" OFF)

if(HELMORA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HELMORA_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  # Everything the targets link is instrumented for coverage and checked by
  # AddressSanitizer, with assert() active; only the targets get libFuzzer's
  # main.
  add_compile_options(-fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer -UNDEBUG)
  add_link_options(-fsanitize=address)
endif()

function(helmora_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(fuzz-${name} ${sources})
  target_link_libraries(fuzz-${name} PRIVATE ${ARG_LINK})
  # What the targets share at start-up (fuzz/support).
  target_include_directories(fuzz-${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/support)
  target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
endfunction()
