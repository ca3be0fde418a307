# Shared compile settings for every Orvo target.
add_library(orvo_options INTERFACE)
# -pthread everywhere: GTK's and GLib's flags bring it (and with it _REENTRANT), and a translation unit
# whose macros differ from the precompiled header's cannot use it.
target_compile_options(orvo_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers -pthread)
target_compile_definitions(orvo_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE)
target_include_directories(orvo_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
if(ORVO_SANITIZE)
  target_compile_options(orvo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(orvo_options INTERFACE -fsanitize=address,undefined)
endif()

# The headers nearly every translation unit includes; orvo_common compiles them once and the other
# libraries reuse its result (the test suites reuse orvo_test_support's, which adds GoogleTest).
set(ORVO_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/core.h> <string> <vector> <memory> <optional> <filesystem> <functional>)

# orvo_library(NAME SOURCES... [DEPS ...]): one static library per subsystem.
function(orvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC orvo_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(TARGET orvo_common AND NOT name STREQUAL "orvo_common")
    # One precompiled header for every library: a copy per target cost gigabytes and minutes.
    target_precompile_headers(${name} REUSE_FROM orvo_common)
  endif()
endfunction()

# orvo_test(NAME SOURCES... DEPS ...): one GoogleTest executable, registered with CTest.
# SERIAL: the suite drives a desktop of its own and must not compete with others for the machine.
function(orvo_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orvo_options orvo_test_support ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM orvo_test_support)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(ARG_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
