# The telephony stand-in's result-line reader over a modem session's answers.
ostrel_bench(modem_lines_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModemLinesBench.cpp LIBS platform)
