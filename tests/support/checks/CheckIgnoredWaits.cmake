# cmake -DCOMPILER=... -DSOURCE_DIR=... -DSOURCE=.../IgnoredWaits.cpp -DSTAMP=... -P CheckIgnoredWaits.cmake
#
# Compiles SOURCE (syntax only) with unused results as warnings, not errors,
# and fails unless every line marked "answer dropped" got its warning that a
# [[nodiscard]] answer is ignored: a wait helper that lost the attribute
# breaks the build with or without warnings as errors.
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -Wunused-result -I${SOURCE_DIR} ${SOURCE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not compile:\n${out}${err}")
endif()
file(STRINGS ${SOURCE} lines)
set(number 0)
set(missing "")
set(marked 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "// answer dropped$")
    math(EXPR marked "${marked} + 1")
    if(NOT err MATCHES "IgnoredWaits\\.cpp:${number}:[0-9]+: warning: ignoring return value[^\n]*nodiscard")
      string(STRIP "${line}" call)
      string(APPEND missing "\n  line ${number}: ${call}")
    endif()
  endif()
endforeach()
if(marked EQUAL 0)
  message(FATAL_ERROR "${SOURCE} marks no dropped answer")
endif()
if(missing)
  message(FATAL_ERROR "These wait helpers' answers can be dropped without a word (their [[nodiscard]] is gone):"
                      "${missing}\n---- the compiler said\n${err}")
endif()
file(WRITE ${STAMP} "${marked} dropped answers refused\n")
