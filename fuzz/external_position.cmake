# The external position sentence parser on arbitrary bytes.
ostrel_fuzz(external_position_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExternalPositionFuzz.cpp
  LIBS output gnss IO record config corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/external_position)
