ostrel_bench(radio_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RadioBench.cpp LIBS net IO config corrections runtime platform)
