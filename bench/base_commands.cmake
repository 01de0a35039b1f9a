# The base commands (RTC rate set, status listing, MSI) through a port's interpreter.
ostrel_bench(base_commands_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/BaseCommandsBench.cpp
  LIBS commands app output net IO record gnss corrections config runtime platform)
