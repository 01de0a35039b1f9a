# The board simulator's internal logging: its ATL sentence reader and block writer.
ostrel_bench(board_atl_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BoardAtlBench.cpp ${PROJECT_SOURCE_DIR}/sim/board/BoardAtl.cpp)
