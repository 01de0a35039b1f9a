# The telephony stand-in's result-line reader driven by arbitrary modem bytes.
ostrel_fuzz(modem_lines_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModemLinesFuzz.cpp
  LIBS platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/modem_lines)
