# RTCM 3 side by side with RTKLIB's library (Debian librtklib-dev, which
# installs libRTKLib.so without a header); without it the comparison is
# skipped and only our figures are measured.
find_library(OSTREL_RTKLIB_LIBRARY NAMES RTKLib rtklib)
ostrel_bench(rtcm3_rtklib_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Rtcm3RtklibBench.cpp
  LIBS IO config corrections runtime platform)
target_compile_definitions(rtcm3_rtklib_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
if(OSTREL_RTKLIB_LIBRARY)
  target_link_libraries(rtcm3_rtklib_bench PRIVATE ${OSTREL_RTKLIB_LIBRARY})
  target_compile_definitions(rtcm3_rtklib_bench PRIVATE OSTREL_HAVE_RTKLIB=1)
else()
  message(STATUS "libRTKLib not found (Debian package librtklib-dev): the RTKLIB comparison in rtcm3_rtklib_bench is skipped")
  target_compile_definitions(rtcm3_rtklib_bench PRIVATE OSTREL_HAVE_RTKLIB=0)
endif()
