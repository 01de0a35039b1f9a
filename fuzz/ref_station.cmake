# 'T' packets and the RTCM 2 station messages on arbitrary input.
ostrel_fuzz(ref_station_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RefStationFuzz.cpp
  LIBS dgps output gnss IO record config corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ref_station)
