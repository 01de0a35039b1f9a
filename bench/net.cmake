ostrel_bench(net_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetBench.cpp LIBS net IO config corrections runtime platform)
