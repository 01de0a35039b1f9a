# A KELP PVT frame from the board simulator to port A through tq5 in real
# time, the simulator's own part on its board line, and the bare
# pseudo-terminal hop measured in the same run.
ostrel_bench(kelp_latency_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/KelpLatencyBench.cpp LIBS corrections runtime platform)
target_link_libraries(kelp_latency_bench PRIVATE ostrel_it_harness)
target_compile_definitions(kelp_latency_bench PRIVATE OSTREL_TQ5="$<TARGET_FILE:tq5>")
add_dependencies(kelp_latency_bench tq5 gnss-board-sim)
