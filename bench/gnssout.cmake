# The Gnssout task: a 32-satellite measurement epoch to 11 ports, and one
# KELP message forwarded, over transports that only count.
ostrel_bench(gnssout_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GnssOutBench.cpp
  LIBS output gnss IO record config corrections runtime platform)
