# Arbitrary FIL, FLS and CMD arguments and script lines through their checks.
ostrel_fuzz(file_args_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileArgsFuzz.cpp
  LIBS commands app output net record IO gnss corrections config runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/file_args)
