ostrel_fuzz(net_login_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/NetLoginFuzz.cpp
  LIBS net CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/net_login)
