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
    if(label STREQUAL "x11")
      list(APPEND props FIXTURES_REQUIRED xvfb ENVIRONMENT "DISPLAY=:${HELMORA_TEST_DISPLAY}")
    endif()
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${module}."
      PROPERTIES ${props})
  endforeach()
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
