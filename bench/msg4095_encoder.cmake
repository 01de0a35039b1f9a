# The message 4095 data wrapper over 999-byte blocks.
ostrel_bench(msg4095_encoder_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Msg4095EncoderBench.cpp
  LIBS corrections runtime platform)
