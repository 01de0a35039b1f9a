# Harlin's image check and flash record framing.
ostrel_bench(upgrade_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpgradeBench.cpp LIBS upgrade sim platform)
