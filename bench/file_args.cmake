# The FIL,DEL argument checks and the script line classifier.
ostrel_bench(file_args_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileArgsBench.cpp
  LIBS commands app output net record IO gnss corrections config runtime platform)
