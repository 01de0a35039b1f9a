# The board simulator's base encoders besides RTCM 3 observations: the
# ephemerides, RTCM 2 station messages, CMR and CMR+, QBN, RPC and BPS.
ostrel_bench(sim_base_formats_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimBaseFormatsBench.cpp
  LIBS sim corrections runtime platform)
target_compile_definitions(sim_base_formats_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
