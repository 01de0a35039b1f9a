ostrel_fuzz(modem_commands_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModemCommandsFuzz.cpp
  LIBS commands app output net record IO gnss corrections config runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/modem_commands)
