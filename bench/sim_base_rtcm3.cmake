# The board simulator's RTCM 3 encoder, beside RTKLIB's decoder of the same
# frames when Debian's librtklib-dev is installed.
find_library(OSTREL_RTKLIB_LIBRARY NAMES RTKLib rtklib)
ostrel_bench(sim_base_rtcm3_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimBaseRtcm3Bench.cpp
  LIBS sim corrections runtime platform)
target_compile_definitions(sim_base_rtcm3_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
if(OSTREL_RTKLIB_LIBRARY)
  target_link_libraries(sim_base_rtcm3_bench PRIVATE ${OSTREL_RTKLIB_LIBRARY})
  target_compile_definitions(sim_base_rtcm3_bench PRIVATE OSTREL_HAVE_RTKLIB=1)
else()
  target_compile_definitions(sim_base_rtcm3_bench PRIVATE OSTREL_HAVE_RTKLIB=0)
endif()
