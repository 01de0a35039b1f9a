# The reference-station decoders: 'T' packets and RTCM 2 station messages.
ostrel_bench(ref_station_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RefStationBench.cpp
  LIBS dgps output gnss IO record config corrections runtime platform)
