# Message 4095 station frames over arbitrary descriptions and kinds.
ostrel_fuzz(msg4095_station_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Msg4095StationFuzz.cpp
  LIBS corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/msg4095_station)
