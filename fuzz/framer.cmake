ostrel_fuzz(framer_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/FramerFuzz.cpp
  LIBS IO config corrections runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/framer)
