# Port E's data call on the modem simulator: the receive path and the time
# from the dial to the first byte, and from a radio switched off to the
# Gsm task's mail for the lost connection.
if(TARGET ostrel_test_support)
  ostrel_bench(gsm_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/GsmBench.cpp
    LIBS app net commands sim IO record gnss corrections config runtime platform)
  target_link_libraries(gsm_bench PRIVATE ostrel_test_support)
  target_compile_definitions(gsm_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}"
    OSTREL_MODEM_SIM="$<TARGET_FILE:gnss-modem-sim>")
  add_dependencies(gsm_bench gnss-modem-sim)
endif()
