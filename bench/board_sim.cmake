# The board simulator's line handling (cutting received bytes into lines and answering them).
ostrel_bench(board_sim_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BoardSimBench.cpp ${PROJECT_SOURCE_DIR}/sim/board/BoardResponder.cpp
  ${PROJECT_SOURCE_DIR}/sim/board/BoardLists.cpp ${PROJECT_SOURCE_DIR}/sim/board/BoardScript.cpp
  ${PROJECT_SOURCE_DIR}/sim/loader/LoaderEngine.cpp)
