# RTCM 3 codec driven by arbitrary frames, under every message number.
ostrel_fuzz(rtcm3_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Rtcm3Fuzz.cpp
  LIBS corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rtcm3)
