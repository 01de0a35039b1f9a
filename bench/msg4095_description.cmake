# Message 4095 sub-type 4: the antenna and receiver descriptions the tracker reads.
ostrel_bench(msg4095_description_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Msg4095DescriptionBench.cpp
  LIBS corrections runtime platform)
target_compile_definitions(msg4095_description_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
