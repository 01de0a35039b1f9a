ostrel_fuzz(sentence_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/SentenceFuzz.cpp
  LIBS IO config corrections runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sentence)
