# Recording and storage: the directory layer's copies, ring joins and the oldest-files search.
ostrel_bench(record_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordBench.cpp LIBS record IO config corrections runtime platform)
