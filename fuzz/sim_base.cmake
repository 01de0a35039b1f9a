# The simulated base's commands and outputs, driven by arbitrary sentences.
ostrel_fuzz(sim_base_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimBaseFuzz.cpp
  LIBS sim corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sim_base)
