# The board simulator's real-data scenario: RINEX reading and one epoch's solution.
ostrel_bench(scenario_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScenarioBench.cpp
  LIBS sim runtime platform)
target_compile_definitions(scenario_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
