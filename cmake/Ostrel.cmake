# Shared build settings of the receiver software.

# Warnings on our own targets (not on GoogleTest or Benchmark); errors only
# with OSTREL_WERROR, which the test command sets, never in a plain build.
add_library(ostrel_warnings INTERFACE)
target_compile_options(ostrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(OSTREL_WERROR)
  target_compile_options(ostrel_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12's -Wnull-dereference and -Wrestrict misfire inside libstdc++ at -O2
  # and -O3 (string concatenation); clang's -Wnull-dereference is sound.
  target_compile_options(ostrel_warnings INTERFACE -Wduplicated-cond -Wlogical-op -Wuseless-cast -Wno-restrict)
else()
  target_compile_options(ostrel_warnings INTERFACE -Wnull-dereference)
endif()

# Every subsystem includes the others' public headers as "folder/Header.h".
add_library(ostrel_headers INTERFACE)
target_include_directories(ostrel_headers INTERFACE ${PROJECT_SOURCE_DIR})

# Where the real GNSS captures live: data/ in the source tree (data/README.md).
set(OSTREL_TESTDATA "${PROJECT_SOURCE_DIR}/data" CACHE PATH "Real GNSS test data")
get_filename_component(OSTREL_TESTDATA "${OSTREL_TESTDATA}" ABSOLUTE)
target_link_libraries(ostrel_headers INTERFACE ostrel_warnings)

find_package(Threads REQUIRED)

if(OSTREL_SANITIZE)
  string(REPLACE ";" "," _san "${OSTREL_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
  # A sanitizer's report needs functions, files and lines, not the types and
  # variables of full debug information, which cost a good part of the
  # build's time and of its links.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_lines -gline-tables-only)
  else()
    set(_lines -g1)
  endif()
  foreach(_config RELWITHDEBINFO DEBUG)
    foreach(_lang C CXX)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1${_lines}\\2" CMAKE_${_lang}_FLAGS_${_config}
             "${CMAKE_${_lang}_FLAGS_${_config}}")
    endforeach()
  endforeach()
endif()

# The fuzz targets' coverage instrumentation goes into the subsystems'
# libraries and the fuzz targets (see ostrel_subsystem and ostrel_fuzz), not
# into the tests and programs, which never run under libFuzzer.
set(OSTREL_FUZZ_COVERAGE)
if(OSTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OSTREL_FUZZ needs clang")
  endif()
  set(OSTREL_FUZZ_COVERAGE -fsanitize=fuzzer-no-link)
endif()

# Compile options for the sources of the test and benchmark binaries only, not
# for the libraries and programs they exercise: the test command compiles them
# at a lower optimisation than the code under test, which they only drive.
set(OSTREL_TEST_FLAGS "" CACHE STRING "Extra compile options of the test and benchmark binaries' own sources")
# A build that links only the binaries of the tests labelled tsan (the test
# command's ThreadSanitizer build) compiles the other test binaries' and the
# benchmarks' own sources for the compiler's warnings alone: with this option
# those are checked syntax only (scripts/alone's launcher, which leaves empty
# objects), at a quarter of a full compilation's cost. Such a build cannot
# link them.
option(OSTREL_SYNTAX_ONLY_UNLINKED "Check the sources of the test binaries not labelled tsan and of the benchmarks syntax only" OFF)

# Makes a target's sources checked syntax only under OSTREL_SYNTAX_ONLY_UNLINKED.
function(ostrel_syntax_only_unlinked target)
  if(OSTREL_SYNTAX_ONLY_UNLINKED)
    set_target_properties(${target} PROPERTIES
      CXX_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/scripts/alone;--launch"
      C_COMPILER_LAUNCHER "${PROJECT_SOURCE_DIR}/scripts/alone;--launch")
  endif()
endfunction()

# ostrel_subsystem(<name> SOURCES ... [USES <subsystem names>]): the static
# library ostrel_<name> of one subsystem folder. USES names the subsystems it
# calls, all of them lower in the order of layers.txt (scripts/layers checks
# the includes and symbols); whoever links a subsystem gets those as well.
function(ostrel_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_library(ostrel_${name} STATIC ${ARG_SOURCES})
  target_compile_options(ostrel_${name} PRIVATE ${OSTREL_FUZZ_COVERAGE})
  target_link_libraries(ostrel_${name} PUBLIC ostrel_headers Threads::Threads)
  foreach(used IN LISTS ARG_USES)
    target_link_libraries(ostrel_${name} PUBLIC ostrel_${used})
  endforeach()
endfunction()

# ostrel_link(<target> <subsystem names>): links the subsystems' libraries
# (and, through them, what they use).
function(ostrel_link target)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE ostrel_${lib})
  endforeach()
  target_link_libraries(${target} PRIVATE ostrel_headers Threads::Threads)
endfunction()

# The standard headers in the precompiled headers of the tests and of the fuzz
# targets: those most of their sources include.
set(OSTREL_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <filesystem> <fstream> <functional> <iostream> <iterator> <limits> <map>
  <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <utility> <vector>)

# What every GoogleTest binary and the owner of their precompiled header are
# compiled with: the same options, so that the header fits them all.
function(ostrel_test_options target)
  target_compile_options(${target} PRIVATE ${OSTREL_TEST_FLAGS})
  target_link_libraries(${target} PRIVATE ostrel_headers GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${target} PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
endfunction()

# The test and fuzz binaries' precompiled headers, with clang only: GCC 12
# gains next to nothing from its (it mostly optimises, and reads a header of
# over 100 MB in every translation unit) and, under one, no longer keeps its
# optimiser's warnings inside libstdc++ quiet as a system header's.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(OSTREL_PCH ON)
else()
  set(OSTREL_PCH OFF)
endif()

# The precompiled header every GoogleTest binary reuses: GoogleTest, GoogleMock
# and the standard headers most tests include, parsed and their templates
# instantiated once per build instead of once per translation unit. Its owner
# is an executable that does nothing, built with the tests' own options (-fPIE,
# the sanitizers, OSTREL_TEST_FLAGS, OSTREL_TESTDATA) and none of the
# definitions some tests add (program paths): a compiler takes a precompiled
# header only where the options it was made with match.
function(ostrel_test_pch)
  if(NOT OSTREL_PCH)
    return()
  endif()
  add_executable(ostrel_test_pch ${PROJECT_SOURCE_DIR}/tests/support/PrecompiledHeaderOwner.cpp)
  ostrel_test_options(ostrel_test_pch)
  target_precompile_headers(ostrel_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${OSTREL_PCH_STD_HEADERS})
  ostrel_pch_ccache(ostrel_test_pch)
endfunction()

# A precompiled header in a build through ccache must not carry the time
# stamps of the headers it holds (ccache hashes their contents); ccache also
# needs the sloppiness pch_defines,time_macros (set by ./scripts/test), else it
# compiles these sources every time.
function(ostrel_pch_ccache target)
  target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
endfunction()

# ostrel_test(<name> SOURCES ... LIBS <subsystem names> [LABELS ...] [EACH_TEST]):
# a GoogleTest binary with the test support library (tests/support: temporary
# folders, goldens, processes) and its main (which reports a skip), registered
# with CTest one test per suite ("Suite.*", one process for all its cases), or
# with EACH_TEST one test per case: for the binaries whose cases run long (the
# programs driven over their lines), so that they run side by side. A process
# start under the sanitizers costs a good tenth of a second, more than most
# unit cases.
function(ostrel_test name)
  cmake_parse_arguments(ARG "EACH_TEST" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  ostrel_test_options(${name})
  if(OSTREL_PCH)
    ostrel_pch_ccache(${name})
    target_precompile_headers(${name} REUSE_FROM ostrel_test_pch)
  endif()
  ostrel_link(${name} ${ARG_LIBS})
  target_link_libraries(${name} PRIVATE ostrel_test_support ostrel_test_main)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # A run that skipped a case and failed none ends with 77 (tests/support/
  # TestMain.cpp): ctest shows its entry as skipped, not passed.
  set(props TIMEOUT ${ARG_TIMEOUT} SKIP_RETURN_CODE 77)
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # The binaries of the tests labelled tsan: what the ThreadSanitizer run of
  # ./scripts/test links (the target tsan_tests).
  if("tsan" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY OSTREL_TSAN_TESTS ${name})
  else()
    ostrel_syntax_only_unlinked(${name})
  endif()
  # Tests run from the build folder: with ccache's base folder set, the
  # compiler sees sources by paths relative to it, and so does __FILE__.
  # Listing a sanitized test binary's cases can take more than the default
  # 5 s on a loaded machine.
  if(ARG_EACH_TEST)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                         PROPERTIES ${props})
  else()
    ostrel_add_suites(${name} ${props})
  endif()
endfunction()

# The long test entries' times of a measured run, "seconds name" a line.
set(OSTREL_TEST_COSTS ${PROJECT_SOURCE_DIR}/tests/test-costs.txt)

# ostrel_listed_cost(<test name> <variable>): the entry's seconds in
# OSTREL_TEST_COSTS, or 0 when it is not listed.
function(ostrel_listed_cost name out)
  file(STRINGS ${OSTREL_TEST_COSTS} lines REGEX "^[0-9]+ ")
  set(cost 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9]+) (.*)$" AND CMAKE_MATCH_2 STREQUAL name)
      set(cost ${CMAKE_MATCH_1})
      break()
    endif()
  endforeach()
  set(${out} ${cost} PARENT_SCOPE)
endfunction()

# ostrel_add_suites(<target> <property> <value> ...): one CTest test per
# GoogleTest suite of the target's binary, listed when ctest starts (again
# once the binary is newer than its list), with the properties given (each
# value a single one).
set(OSTREL_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)
function(ostrel_add_suites target)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites)
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"set(OSTREL_SUITES_BIN [==[$<TARGET_FILE:${target}>]==])
set(OSTREL_SUITES_FILE [==[${base}_tests.cmake]==])
if(EXISTS \"\${OSTREL_SUITES_BIN}\")
  if(NOT EXISTS \"\${OSTREL_SUITES_FILE}\" OR NOT \"\${OSTREL_SUITES_FILE}\" IS_NEWER_THAN \"\${OSTREL_SUITES_BIN}\"
     OR NOT \"\${OSTREL_SUITES_FILE}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    set(OSTREL_SUITES_DIR [==[${CMAKE_BINARY_DIR}]==])
    set(OSTREL_SUITES_PROPERTIES [==[${ARGN}]==])
    include([==[${OSTREL_SUITES_SCRIPT}]==])
  endif()
  include(\"\${OSTREL_SUITES_FILE}\")
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# The precompiled header the fuzz targets' own sources reuse (the standard
# headers), owned like the tests' (ostrel_test_pch) by an executable that does
# nothing, compiled as those sources are: with the coverage the fuzzer steers
# by and, like the tests' own sources, OSTREL_TEST_FLAGS.
function(ostrel_fuzz_pch)
  add_executable(ostrel_fuzz_pch ${PROJECT_SOURCE_DIR}/tests/support/PrecompiledHeaderOwner.cpp)
  target_compile_options(ostrel_fuzz_pch PRIVATE ${OSTREL_FUZZ_COVERAGE} ${OSTREL_TEST_FLAGS})
  target_link_libraries(ostrel_fuzz_pch PRIVATE ostrel_headers Threads::Threads)
  target_precompile_headers(ostrel_fuzz_pch PRIVATE ${OSTREL_PCH_STD_HEADERS})
  ostrel_pch_ccache(ostrel_fuzz_pch)
endfunction()

# ostrel_fuzz(<name> SOURCES ... LIBS ... CORPUS <dir>): a libFuzzer target and
# two CTest runs of it, so that it stays buildable and sound: every seed once
# (-runs=0), which ends through the process's normal exit and so shows faults
# at exit, and a short timed run from the seeds. Both compute all the time
# and run at a lower priority (nice 10), so that beside them the tests that
# wait on events get the processor when their event comes.
function(ostrel_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET ostrel_fuzz_pch)
    ostrel_fuzz_pch()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${OSTREL_FUZZ_COVERAGE})
  ostrel_pch_ccache(${name})
  target_precompile_headers(${name} REUSE_FROM ostrel_fuzz_pch)
  # The target's own sources (fuzz/) at the tests' optimisation; the library
  # sources some targets compile in keep the build's, and so can take the
  # precompiled header neither alone nor in a unity batch.
  foreach(source IN LISTS ARG_SOURCES)
    if(source MATCHES "^${PROJECT_SOURCE_DIR}/fuzz/")
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${OSTREL_TEST_FLAGS})
    else()
      set_property(SOURCE ${source} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      set_property(SOURCE ${source} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  ostrel_link(${name} ${ARG_LIBS})
  target_link_libraries(${name} PRIVATE ostrel_headers Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME fuzz.${name}
    COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec nice -n 10 '$<TARGET_FILE:${name}>' -max_total_time=4 -timeout=10 -rss_limit_mb=2048 '${work}' '${ARG_CORPUS}'")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  add_test(NAME fuzz.${name}.seeds
    COMMAND sh -c "rm -rf '${work}-seeds' && mkdir -p '${work}-seeds' && exec nice -n 10 '$<TARGET_FILE:${name}>' -runs=0 -timeout=10 -rss_limit_mb=2048 -artifact_prefix='${work}-seeds/' '${ARG_CORPUS}'")
  set_tests_properties(fuzz.${name}.seeds PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
