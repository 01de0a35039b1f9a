# Checksums of the runtime core's small utilities.
ostrel_bench(utilities_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UtilitiesBench.cpp
  LIBS runtime platform)
