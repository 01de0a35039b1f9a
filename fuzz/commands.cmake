ostrel_fuzz(commands_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandsFuzz.cpp
  LIBS commands app output net record IO gnss corrections config runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/commands)
