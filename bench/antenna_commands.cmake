# The antenna and receiver table keywords: long user forms, look-up, listing.
ostrel_bench(antenna_commands_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/AntennaCommandsBench.cpp
  LIBS commands app output net IO record gnss corrections config runtime platform)
