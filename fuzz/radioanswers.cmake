ostrel_fuzz(radioanswers_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/RadioAnswersFuzz.cpp
  LIBS IO config corrections runtime platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/radioanswers)
