# Shared build settings of the receiver software.

# Warnings as errors on our own targets (not on GoogleTest or Benchmark).
add_library(ostrel_warnings INTERFACE)
target_compile_options(ostrel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ostrel_warnings INTERFACE -Wduplicated-cond -Wlogical-op -Wuseless-cast)
endif()

# Every subsystem includes the others' public headers as "folder/Header.h".
add_library(ostrel_headers INTERFACE)
target_include_directories(ostrel_headers INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_headers INTERFACE ostrel_warnings)

find_package(Threads REQUIRED)

if(OSTREL_SANITIZE)
  string(REPLACE ";" "," _san "${OSTREL_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()

if(OSTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OSTREL_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# ostrel_subsystem(<name> SOURCES ...): one object library per subsystem folder.
# Subsystems call each other only through public headers, so object libraries
# do not link each other; executables and tests name the ones they need.
function(ostrel_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_library(ostrel_${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(ostrel_${name} PUBLIC ostrel_headers Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY OSTREL_ALL_SUBSYSTEMS ostrel_${name})
endfunction()

# ostrel_test(<name> SOURCES ... LIBS <subsystem names> [LABELS ...]):
# a GoogleTest binary registered test by test with CTest.
function(ostrel_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  foreach(lib IN LISTS ARG_LIBS)
    target_link_libraries(${name} PRIVATE ostrel_${lib})
  endforeach()
  target_link_libraries(${name} PRIVATE ostrel_headers GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# ostrel_bench(<name> SOURCES ... LIBS ...)
function(ostrel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  foreach(lib IN LISTS ARG_LIBS)
    target_link_libraries(${name} PRIVATE ostrel_${lib})
  endforeach()
  target_link_libraries(${name} PRIVATE ostrel_headers benchmark::benchmark benchmark::benchmark_main Threads::Threads)
endfunction()

# ostrel_fuzz(<name> SOURCES ... LIBS ... CORPUS <dir>): a libFuzzer target and a
# short CTest run of it on its seed corpus, so that it stays buildable and sound.
function(ostrel_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  foreach(lib IN LISTS ARG_LIBS)
    target_link_libraries(${name} PRIVATE ostrel_${lib})
  endforeach()
  target_link_libraries(${name} PRIVATE ostrel_headers Threads::Threads)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME fuzz.${name}
    COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=4 -timeout=10 -rss_limit_mb=2048 '${work}' '${ARG_CORPUS}'")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
