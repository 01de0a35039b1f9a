# RTCM 3 codec: decoding the frames of a real capture.
ostrel_bench(rtcm3_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Rtcm3Bench.cpp
  LIBS corrections runtime platform)
target_compile_definitions(rtcm3_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
