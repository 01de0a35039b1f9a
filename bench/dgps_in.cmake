# The Dgps in task's mail handling over the real captures, beside RTKLIB's
# input_rtcm3 and input_rtcm2 when libRTKLib is there (see rtcm3_rtklib.cmake).
find_library(OSTREL_RTKLIB_LIBRARY NAMES RTKLib rtklib)
ostrel_bench(dgps_in_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DgpsInBench.cpp
  LIBS dgps output gnss IO record config corrections runtime platform)
target_compile_definitions(dgps_in_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
if(OSTREL_RTKLIB_LIBRARY)
  target_link_libraries(dgps_in_bench PRIVATE ${OSTREL_RTKLIB_LIBRARY})
  target_compile_definitions(dgps_in_bench PRIVATE OSTREL_HAVE_RTKLIB=1)
else()
  target_compile_definitions(dgps_in_bench PRIVATE OSTREL_HAVE_RTKLIB=0)
endif()
