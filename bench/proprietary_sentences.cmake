# Proprietary sentences: SAT for 32 satellites, DDS with three streams of 64
# items, and each of the other proprietary formatters for one epoch.
ostrel_bench(proprietary_sentences_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProprietarySentencesBench.cpp
  LIBS output gnss IO record config corrections runtime platform)
