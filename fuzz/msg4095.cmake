# Message 4095 codec driven by arbitrary frames, under every sub-type.
ostrel_fuzz(msg4095_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Msg4095Fuzz.cpp
  LIBS corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/msg4095)
