# Message 4095 sub-type 7: decoding one observation epoch.
ostrel_bench(msg4095_epoch_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Msg4095EpochBench.cpp
  LIBS corrections runtime platform)
