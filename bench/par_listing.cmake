# The configuration listing built into memory without its pauses.
ostrel_bench(par_listing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParListingBench.cpp
  LIBS commands app output net IO record gnss corrections config runtime platform)
