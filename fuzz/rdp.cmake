ostrel_fuzz(rdp_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/RdpFuzz.cpp
  LIBS commands app output net record IO gnss corrections config runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rdp)
