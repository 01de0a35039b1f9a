# Message 4095 sub-type 4 (station descriptions) on arbitrary bodies of every kind.
ostrel_fuzz(msg4095_description_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Msg4095DescriptionFuzz.cpp
  LIBS corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/msg4095_description)
