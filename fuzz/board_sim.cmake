# The board simulator's line handling, driven by arbitrary bytes.
ostrel_fuzz(board_sim_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BoardSimFuzz.cpp ${PROJECT_SOURCE_DIR}/sim/board/BoardResponder.cpp
    ${PROJECT_SOURCE_DIR}/sim/board/BoardLists.cpp ${PROJECT_SOURCE_DIR}/sim/board/BoardScript.cpp
    ${PROJECT_SOURCE_DIR}/sim/loader/LoaderEngine.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/board_sim)
