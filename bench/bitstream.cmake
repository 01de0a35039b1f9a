# Bit-stream reader and writers, and the GNSS time <-> calendar conversions.
ostrel_bench(bitstream_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BitStreamBench.cpp
  LIBS runtime platform)
