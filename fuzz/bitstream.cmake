# Bit-stream reader driven by arbitrary bytes.
ostrel_fuzz(bitstream_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BitStreamFuzz.cpp
  LIBS runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/bitstream)
