# Arbitrary bytes as a saved configuration through PAR,LOD's checks.
ostrel_fuzz(par_file_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParFileFuzz.cpp
  LIBS commands app output net record IO gnss corrections config runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/par_file)
