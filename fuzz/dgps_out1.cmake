# The DgpsOut1 task's mail handling over fake streams, and the radio frame, on arbitrary mails.
ostrel_fuzz(dgps_out1_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DgpsOut1Fuzz.cpp
  LIBS dgps output gnss IO record config corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dgps_out1)
