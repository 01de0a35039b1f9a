# The DgpsOut1 task: a board block distributed to ports and network streams
# over fake streams, the paced radio's frame, and the transformation messages.
ostrel_bench(dgps_out1_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DgpsOut1Bench.cpp
  LIBS dgps output gnss IO record config corrections runtime platform)
