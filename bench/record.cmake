# Recording and storage: the directory layer's copies, ring joins and the oldest-files search.
ostrel_bench(record_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordBench.cpp LIBS record IO config corrections runtime platform)
# The raw-file write path of the mass-storage transport beside a plain O_DSYNC write loop.
ostrel_bench(raw_file_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RawFileBench.cpp LIBS record IO config corrections runtime platform)
