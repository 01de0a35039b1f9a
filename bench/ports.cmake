ostrel_bench(ports_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortsBench.cpp LIBS IO config corrections runtime platform)
