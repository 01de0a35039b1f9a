ostrel_bench(io_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/IoBench.cpp LIBS IO config corrections runtime platform)
target_compile_definitions(io_bench PRIVATE OSTREL_TESTDATA="${OSTREL_TESTDATA}")
