ostrel_fuzz(net_commands_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetCommandsFuzz.cpp
  LIBS commands app output net record IO gnss corrections config runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/net_commands)
