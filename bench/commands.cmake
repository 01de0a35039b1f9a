ostrel_bench(commands_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandsBench.cpp LIBS commands app output net record IO gnss corrections config runtime platform)
