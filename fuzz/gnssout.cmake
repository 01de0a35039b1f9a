# The Gnssout task's mail handler: any code, any payload, any length, over
# streams whose transports only count.
ostrel_fuzz(gnssout_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GnssOutFuzz.cpp
  LIBS output gnss IO record config corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/gnssout)
