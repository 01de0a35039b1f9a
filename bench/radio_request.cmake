# Whole radio requests: tq5, the board simulator and a radio simulator of
# each type, one RDP PAR read a time.
ostrel_bench(radio_request_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RadioRequestBench.cpp)
target_link_libraries(radio_request_bench PRIVATE ostrel_it_harness)
target_compile_definitions(radio_request_bench PRIVATE OSTREL_TQ5="$<TARGET_FILE:tq5>"
  OSTREL_RADIO_SIM="$<TARGET_FILE:gnss-radio-sim>")
add_dependencies(radio_request_bench tq5 gnss-board-sim gnss-radio-sim)
