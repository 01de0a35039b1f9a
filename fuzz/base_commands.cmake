# The base keywords (BAS, BDS, CMR, DBN, MSM, ATD, REF, RTC, POS, KPI, CPD,
# CP2) through a port's command path, on every model and board variant.
ostrel_fuzz(base_commands_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BaseCommandsFuzz.cpp
  LIBS commands app output net IO record gnss corrections config runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/base_commands)
