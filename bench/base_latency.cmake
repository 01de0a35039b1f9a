# A tq5 base with the board simulator: the time from an RT3 block's arrival
# on port G to its frame on port B, beside the bare pseudo-terminal hop.
ostrel_bench(base_latency_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/BaseLatencyBench.cpp LIBS platform)
target_link_libraries(base_latency_bench PRIVATE ostrel_it_harness)
target_compile_definitions(base_latency_bench PRIVATE OSTREL_TQ5="$<TARGET_FILE:tq5>")
add_dependencies(base_latency_bench tq5 gnss-board-sim)
