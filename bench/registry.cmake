# Registry: reading the file, queries and changes written through to the file.
ostrel_bench(registry_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegistryBench.cpp LIBS platform)
