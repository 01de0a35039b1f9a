# Harlin's image check, board sequence and version answer over arbitrary bytes.
ostrel_fuzz(upgrade_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpgradeFuzz.cpp
  LIBS upgrade platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/upgrade)
