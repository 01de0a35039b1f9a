ostrel_fuzz(board_line_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/BoardLineFuzz.cpp
  LIBS IO config corrections runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/board_line)
