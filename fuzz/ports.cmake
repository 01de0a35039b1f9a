ostrel_fuzz(ports_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/PortsFuzz.cpp
  LIBS IO config corrections runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ports)
