# Shared compile settings for every Orvo target: no target sets flags of its own.
add_library(orvo_options INTERFACE)
# -pthread everywhere: GTK's and GLib's flags bring it (and with it _REENTRANT), and a translation unit
# whose macros differ from the precompiled header's cannot use it.
target_compile_options(orvo_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers -pthread)
# Debug builds are optimised a little: the suites run much faster and stay debuggable. Under the sanitizers
# -Og, which builds in half the time of -O1 there and still runs the suites well; the test script's integration
# build takes -Og too, which compiles its suites in a fifth less time than -O1.
if(ORVO_SANITIZE)
  set(orvo_debug_optimization -Og)
else()
  set(orvo_debug_optimization -O1)
endif()
set(ORVO_DEBUG_OPTIMIZATION ${orvo_debug_optimization} CACHE STRING "Optimisation level of Debug builds")
target_compile_options(orvo_options INTERFACE $<$<CONFIG:Debug>:${ORVO_DEBUG_OPTIMIZATION}>)
# Each thread keeps up to 16 freed coroutine frames and handlers of each kind for reuse, not Asio's 2: a
# request through a few awaited coroutines otherwise allocates most of its frames anew. One value for every
# translation unit, as it sets the layout of Asio's per-thread record.
target_compile_definitions(orvo_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_BOOST_COROUTINE
  BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=16)
target_include_directories(orvo_options INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
# GCC 12 misreads the coroutine frames' sized delete of Asio's awaitables as a mismatched pair.
target_compile_options(orvo_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
# mold links the suites' large debug executables in a second where ld takes many. The program's Release link
# lays its functions out in an order of its own, which takes lld (a target that sets ORVO_ORDERED_LINK).
find_program(ORVO_MOLD mold)
find_program(ORVO_LLD ld.lld)
set(orvo_ordered_link $<BOOL:$<TARGET_PROPERTY:ORVO_ORDERED_LINK>>)
if(ORVO_MOLD)
  target_link_options(orvo_options INTERFACE $<IF:${orvo_ordered_link},-fuse-ld=lld,-fuse-ld=mold>)
else()
  target_link_options(orvo_options INTERFACE $<${orvo_ordered_link}:-fuse-ld=lld>)
endif()
# Optimised code (Release, and the owner's build, which keeps its line tables): each function in a section of its own,
# so that the program's link can drop what nothing calls and put the code a start runs side by side.
target_compile_options(orvo_options INTERFACE $<$<CONFIG:Release,RelWithDebInfo>:-ffunction-sections>)
# Every suite links the whole core, so each executable carries its own copy of the line tables: compressed, they take
# a third of the room (the sanitizers' symbolizer, gdb and addr2line all read them so).
target_link_options(orvo_options INTERFACE -Wl,--compress-debug-sections=zlib)
# The product version for the core: "common/version.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/common/version.h @ONLY)
# The fuzz build (scripts/fuzz, clang only): every library carries libFuzzer's coverage hooks and the
# sanitizers; fuzz/ links each harness with libFuzzer's own main.
option(ORVO_FUZZ "Build the libFuzzer harnesses of fuzz/ (clang)" OFF)
if(ORVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ORVO_FUZZ needs clang (the fuzz preset)")
  endif()
  # Not the function-type check: clang 14 cannot emit its prologue data for split coroutine functions.
  target_compile_options(orvo_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(orvo_options INTERFACE -fsanitize=address,undefined)
endif()
if(ORVO_SANITIZE)
  target_compile_options(orvo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(orvo_options INTERFACE -fsanitize=address,undefined)
  # GCC checks each memory access through a call into the runtime rather than inline shadow tests: the same checks
  # and reports in a tenth less compile time, as the build spends most of its time generating the checks' code.
  target_compile_options(orvo_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU>:--param=asan-instrumentation-with-call-threshold=0>)
  # The sanitizers' per-check data is full of pointers: as position-independent executables the suites carried
  # a relocation for each, over a quarter of every file. Linked at a fixed address they need none.
  target_link_options(orvo_options INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# The libraries as shared objects (the sanitized unit build): every suite links nearly the whole core, and with the
# sanitizers' data a static copy in each came to a quarter of a gigabyte a suite, over twelve gigabytes in all.
# Every translation unit is then position-independent, so that one precompiled header serves them all.
option(ORVO_SHARED_LIBS "Build the core's libraries as shared objects" OFF)
if(ORVO_SHARED_LIBS)
  set(ORVO_LIBRARY_KIND SHARED)
  target_compile_options(orvo_options INTERFACE -fPIC)
else()
  set(ORVO_LIBRARY_KIND STATIC)
endif()

# The headers nearly every translation unit includes; orvo_common compiles them once and the other
# libraries reuse its result (the test suites reuse orvo_test_support's, which adds GoogleTest).
set(ORVO_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/core.h> <string> <vector> <memory> <optional> <filesystem> <functional>)

# Test builds compile each library's sources in batches: the precompiled header is loaded and the common templates
# are instantiated once per batch rather than once per file. Batches of 32 hold most libraries whole and compile them
# in an eighth (sanitized) to a fifth less time than batches of 8.
option(ORVO_UNITY_BUILD "Compile each library's sources in batches" OFF)

# orvo_library(NAME SOURCES... [DEPS ...] [NO_UNITY]): one library per subsystem, static unless ORVO_SHARED_LIBS.
# NO_UNITY: its files keep file-local names that clash in a batch (the lab store's per-record statements), so they
# compile one by one.
# In a batch, a name in one file's unnamed namespace is seen by the files after it: a second file defining the
# same name fails to compile there. Share such a name from a header, or give the library NO_UNITY.
function(orvo_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${ORVO_LIBRARY_KIND} ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC orvo_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  # No <name>_EXPORTS macro on a shared one: a macro of its own would keep it from the shared precompiled header.
  set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
  if(ORVO_UNITY_BUILD AND NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 32)
    # A batch includes its files, so GCC takes a type defined in one of them with a member from an unnamed namespace
    # (a coroutine's frame, a private Impl) for a header's; a file is still its own unit in every other build.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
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
  if(ORVO_UNITY_BUILD)
    # The suites' files are the heaviest of the build (Asio's coroutines and GoogleTest in each): in batches the
    # templates they share are instantiated once per batch.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  list(GET ARG_LABELS 0 kind)
  if(NOT kind IN_LIST ORVO_TEST_KINDS)
    # Left out of this build: the target stays, so that what its folder sets on it still applies, but it is
    # neither built nor registered.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(ARG_SERIAL)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
