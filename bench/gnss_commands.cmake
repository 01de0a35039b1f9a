# The receiver and engine setting keywords through a port's interpreter.
ostrel_bench(gnss_commands_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/GnssCommandsBench.cpp
  LIBS commands app output net IO record gnss corrections config runtime platform)
