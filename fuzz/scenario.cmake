# RINEX reader of the board simulator's scenario, driven by arbitrary text.
ostrel_fuzz(scenario_rinex_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScenarioRinexFuzz.cpp
  LIBS sim runtime platform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/scenario_rinex)
