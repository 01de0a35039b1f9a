# Position outputs: one GGA built into the output context, the nine position
# sentences of an epoch, and one epoch through the "Pvt out" task to four
# ports with transports that only count; every scheduled sentence of one
# epoch to four ports; a 31-sentence almanac series relayed to four ports.
ostrel_bench(output_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputBench.cpp
  LIBS output gnss IO record config corrections runtime platform)
