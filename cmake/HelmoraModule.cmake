# One folder, one static library.
#
#   helmora_library(<name> [LINK <target>...] [PRIVATE_LINK <target>...])
#
# Sources are every .cpp under src/, headers live under include/. The target
# is also reachable as helmora::<name>.
function(helmora_library name)
  cmake_parse_arguments(ARG "" "" "LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  add_library(helmora::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE_LINK})
  set_property(GLOBAL APPEND PROPERTY HELMORA_LIBRARIES ${name})
endfunction()

# The tests beside a module, in its tests/ folder.
#
#   helmora_tests(<module> [LINK <target>...])
#
# Each file named *_test.cpp goes into <module>_tests (label unit),
# *_x11_test.cpp into <module>_x11_tests (label x11, runs under the Xvfb
# fixture) and *_e2e_test.cpp into <module>_e2e_tests (label e2e). Every
# GoogleTest case becomes its own CTest test.
include(GoogleTest)
function(helmora_tests module)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(unit "")
  set(x11 "")
  set(e2e "")
  foreach(f ${all})
    if(f MATCHES "_x11_test\\.cpp$")
      list(APPEND x11 ${f})
    elseif(f MATCHES "_e2e_test\\.cpp$")
      list(APPEND e2e ${f})
    else()
      list(APPEND unit ${f})
    endif()
  endforeach()
  foreach(label unit x11 e2e)
    if(NOT ${label})
      continue()
    endif()
    if(label STREQUAL "unit")
      set(exe ${module}_tests)
    else()
      set(exe ${module}_${label}_tests)
    endif()
    add_executable(${exe} ${${label}})
    target_link_libraries(${exe} PRIVATE ${module} ${ARG_LINK} helmora::fixtures GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE HELMORA_BINARY_DIR="${CMAKE_BINARY_DIR}")
    set(props LABELS ${label})
    if(label STREQUAL "e2e")
      # An end-to-end test runs several processes of the system at once: it
      # counts for two of the run's parallel slots, so that a loaded machine
      # (the sanitizers' run above all) is not asked for more than it has.
      list(APPEND props PROCESSORS 2)
    endif()
    if(label STREQUAL "x11")
      target_link_libraries(${exe} PRIVATE xvfb_display)
      list(APPEND props FIXTURES_REQUIRED xvfb ENVIRONMENT "HELMORA_TEST_DISPLAY_FILE=${HELMORA_TEST_DISPLAY_FILE}")
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${module}."
      PROPERTIES ${props})
  endforeach()
endfunction()

# A benchmark program beside a module, in its bench/ folder: a program, never
# a test (CTest does not run it). scripts/bench runs every one of them (the
# list is build/helmora-benchmarks.txt) and prints their figures; see
# testing/bench/include/bench/measure.h for what they report.
#
#   helmora_benchmark(<name> SOURCES <file>... [LINK <target>...])
find_package(benchmark REQUIRED)
function(helmora_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE helmora::bench benchmark::benchmark ${ARG_LINK})
  set_property(GLOBAL APPEND PROPERTY HELMORA_BENCHMARKS ${name})
endfunction()

# The list scripts/bench reads: the path of every benchmark program, one a
# line. Call once, at the end of the top-level CMakeLists.txt.
function(helmora_write_benchmark_list file)
  get_property(benchmarks GLOBAL PROPERTY HELMORA_BENCHMARKS)
  set(paths "")
  foreach(name ${benchmarks})
    list(APPEND paths "$<TARGET_FILE:${name}>")
  endforeach()
  list(JOIN paths "\n" content)
  file(GENERATE OUTPUT ${file} CONTENT "${content}\n")
endfunction()

# A thin role executable whose main calls one exported entry point of
# libLibHelmora.so, found through the run path. It is signed like every
# executable the program starts (helmora_sign).
#
#   helmora_role_executable(<executable name> <entry point>)
function(helmora_role_executable name entry)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/entry/roles/role_main.cpp)
  target_compile_definitions(${name} PRIVATE HELMORA_ENTRY=${entry})
  target_link_libraries(${name} PRIVATE LibCorvale)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN;$<TARGET_FILE_DIR:LibCorvale>")
  helmora_sign(${name})
endfunction()

# The manifest scripts/check-includes reads: every target of the project with
# the sources it compiles and its direct links (public and private), and which
# of them are libraries made by helmora_library. Call once, at the end of the
# top-level CMakeLists.txt, when every module is defined.
function(_helmora_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _helmora_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_helmora_json_list out)
  set(items "")
  foreach(item ${ARGN})
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

# The project targets among `links`, by their real names.
function(_helmora_resolve_links out)
  set(resolved "")
  foreach(link ${ARGN})
    if(link MATCHES "^\\$<LINK_ONLY:" OR NOT TARGET ${link})
      continue()
    endif()
    get_target_property(aliased ${link} ALIASED_TARGET)
    if(aliased)
      set(link ${aliased})
    endif()
    list(APPEND resolved ${link})
  endforeach()
  set(${out} ${resolved} PARENT_SCOPE)
endfunction()

function(helmora_write_module_manifest file)
  _helmora_collect_targets(${CMAKE_SOURCE_DIR} targets)
  get_property(libraries GLOBAL PROPERTY HELMORA_LIBRARIES)
  set(entries "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
      set(sources "")
    endif()
    set(files "")
    foreach(source ${sources})
      if(source MATCHES "^\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${source})
        set(source ${dir}/${source})
      endif()
      list(APPEND files ${source})
    endforeach()
    if(type STREQUAL "INTERFACE_LIBRARY")
      set(all "")
    else()
      get_target_property(all ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    if(NOT all)
      set(all "")
    endif()
    if(NOT interface)
      set(interface "")
    endif()
    _helmora_resolve_links(public ${interface})
    _helmora_resolve_links(direct ${all})
    set(private ${direct})
    if(public)
      list(REMOVE_ITEM private ${public})
    endif()
    _helmora_json_list(files_json ${files})
    _helmora_json_list(public_json ${public})
    _helmora_json_list(private_json ${private})
    if(target IN_LIST libraries)
      set(is_library true)
    else()
      set(is_library false)
    endif()
    # Whether the target's own src/ is on its include path (private headers
    # included as "<folder>/<file>.h").
    set(include_dirs "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(include_dirs ${target} INCLUDE_DIRECTORIES)
    endif()
    if(include_dirs AND "${dir}/src" IN_LIST include_dirs)
      set(src_included true)
    else()
      set(src_included false)
    endif()
    list(APPEND entries "    \"${target}\": {\"library\": ${is_library}, \"dir\": \"${dir}\", \"src_included\": ${src_included},\n      \"public\": ${public_json}, \"private\": ${private_json},\n      \"sources\": ${files_json}}")
  endforeach()
  list(JOIN entries ",\n" body)
  file(CONFIGURE OUTPUT ${file} CONTENT "{\"source_dir\": \"${CMAKE_SOURCE_DIR}\", \"targets\": {\n${body}\n}}\n" @ONLY)
endfunction()
