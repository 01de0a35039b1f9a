ostrel_fuzz(radio_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/RadioFuzz.cpp
  LIBS net IO config corrections runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/radio)
