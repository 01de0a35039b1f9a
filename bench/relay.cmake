ostrel_bench(relay_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RelayBench.cpp LIBS IO config corrections runtime platform)
