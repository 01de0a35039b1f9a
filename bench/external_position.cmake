# The external position sentence parser, one line per iteration.
ostrel_bench(external_position_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExternalPositionBench.cpp
  LIBS output gnss IO record config corrections runtime platform)
