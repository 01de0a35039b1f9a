# Position outputs: arbitrary PVT block lists and status records through the
# epoch intake, then every position sentence; the geodesy on arbitrary doubles.
ostrel_fuzz(output_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputFuzz.cpp
  LIBS output gnss IO record config corrections runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/output)
