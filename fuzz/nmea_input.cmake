# Received "$GPALM" and "$GPMSK" sentences through a port's interpreter.
ostrel_fuzz(nmea_input_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/NmeaInputFuzz.cpp
  LIBS commands app output net record IO gnss corrections config runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/nmea_input)
