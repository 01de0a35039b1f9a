# Configuration store: value reads and writes, whole saves and loads.
ostrel_bench(config_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConfigBench.cpp LIBS config runtime platform)
