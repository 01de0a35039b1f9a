# Pellin's Today-screen items and shell call (Install_Exit without its wait).
ostrel_bench(setup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/SetupBench.cpp LIBS setup platform)
