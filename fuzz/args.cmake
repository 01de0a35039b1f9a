ostrel_fuzz(args_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ArgsFuzz.cpp
  LIBS IO config corrections runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/args)
