# Board data decoders: MPC measurements, compact blocks and navigation sentences.
ostrel_fuzz(gnss_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GnssFuzz.cpp
  LIBS gnss runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/gnss)
