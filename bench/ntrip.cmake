ostrel_bench(ntrip_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/NtripBench.cpp LIBS net sim IO config corrections runtime platform)
target_compile_definitions(ntrip_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
