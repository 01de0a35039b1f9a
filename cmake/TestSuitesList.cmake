# Run by ctest (through the include file that ostrel_add_suites writes) when a
# test binary is newer than its list of tests: lists the binary's GoogleTest
# suites and writes one CTest test per suite to OSTREL_SUITES_FILE.
#
# Input variables: OSTREL_SUITES_BIN (the binary), OSTREL_SUITES_FILE (the
# file to write), OSTREL_SUITES_DIR (the tests' working folder),
# OSTREL_SUITES_PROPERTIES (a list of property names and values).
execute_process(COMMAND "${OSTREL_SUITES_BIN}" --gtest_list_tests
  WORKING_DIRECTORY "${OSTREL_SUITES_DIR}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${OSTREL_SUITES_BIN} failed (${result}):\n${listing}\n${errors}")
endif()

# A suite's line is its name with a final dot at the start of the line, maybe
# followed by a comment ("Typed/0.  # TypeParam = ..."); the cases below it
# are indented. Other lines at the start (gtest_main's "Running main() from
# ...") have no final dot on their first word.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ \t#]+)\\.([ \t].*)?$")
    set(filter "${CMAKE_MATCH_1}.*")
    string(APPEND content "add_test([==[${filter}]==] [==[${OSTREL_SUITES_BIN}]==] [==[--gtest_filter=${filter}]==])\n")
    string(APPEND content "set_tests_properties([==[${filter}]==] PROPERTIES WORKING_DIRECTORY [==[${OSTREL_SUITES_DIR}]==]")
    foreach(item IN LISTS OSTREL_SUITES_PROPERTIES)
      string(APPEND content " [==[${item}]==]")
    endforeach()
    string(APPEND content ")\n")
  endif()
endforeach()
if(content STREQUAL "")
  message(FATAL_ERROR "${OSTREL_SUITES_BIN} lists no test suite:\n${listing}")
endif()
file(WRITE "${OSTREL_SUITES_FILE}" "${content}")
