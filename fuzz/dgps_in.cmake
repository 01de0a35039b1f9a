# The Dgps in task's mail handling and the differential-input tracker on arbitrary mails.
ostrel_fuzz(dgps_in_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DgpsInFuzz.cpp
  LIBS dgps output gnss IO record config corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dgps_in)
