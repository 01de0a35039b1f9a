# tq5 running with the board simulator: the round trip of a command through
# port A, the start-up to the first answered command, and idle CPU and memory
# (also with the modem simulator registered on port E).
ostrel_bench(tq5_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/Tq5Bench.cpp)
target_link_libraries(tq5_bench PRIVATE ostrel_it_harness)
target_compile_definitions(tq5_bench PRIVATE OSTREL_TQ5="$<TARGET_FILE:tq5>"
  OSTREL_MODEM_SIM="$<TARGET_FILE:gnss-modem-sim>")
add_dependencies(tq5_bench tq5 gnss-board-sim gnss-modem-sim)
