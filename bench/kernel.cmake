ostrel_bench(kernel_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/KernelBench.cpp LIBS runtime platform)
