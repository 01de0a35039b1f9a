ostrel_fuzz(registry_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegistryFuzz.cpp
  LIBS platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/registry)
