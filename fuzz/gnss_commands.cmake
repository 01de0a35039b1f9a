# The receiver, constellation, engine and sensor keywords through a port's
# command path, on every model and board variant.
ostrel_fuzz(gnss_commands_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GnssCommandsFuzz.cpp
  LIBS commands app output net IO record gnss corrections config runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/gnss_commands)
