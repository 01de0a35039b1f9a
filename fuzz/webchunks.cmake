ostrel_fuzz(web_chunks_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebChunksFuzz.cpp
  LIBS net CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/web_chunks)
