# The message 4095 station frames, every kind.
ostrel_bench(msg4095_station_encoder_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Msg4095StationEncoderBench.cpp
  LIBS corrections runtime platform)
