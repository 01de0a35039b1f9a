# Board data codecs: MPC measurements and navigation-data sentences.
ostrel_bench(gnss_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GnssBench.cpp
  LIBS gnss runtime platform)
