# The board simulator's raw outputs over the real-data scenario: one epoch's
# MPC messages and navigation sentences.
ostrel_bench(simreplay_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SimReplayBench.cpp
  LIBS sim runtime platform)
target_compile_definitions(simreplay_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
