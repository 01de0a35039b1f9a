ostrel_fuzz(board_tables_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/BoardTableFuzz.cpp
  LIBS gnss IO config corrections runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/board_tables)
