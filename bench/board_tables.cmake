# The board's antenna and receiver lists: entry parsing and the table file write.
ostrel_bench(board_tables_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BoardTableBench.cpp
  LIBS gnss IO config corrections runtime platform)
