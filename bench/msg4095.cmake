# Message 4095: decoding the board's PVT frame, and taking it into the epoch store.
ostrel_bench(msg4095_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Msg4095Bench.cpp
  LIBS sim gnss corrections runtime platform)
target_compile_definitions(msg4095_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
