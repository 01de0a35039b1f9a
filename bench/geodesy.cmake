# Geodesy: ECEF to geodetic and back, side by side with GeographicLib's
# Geocentric (libgeographiclib-dev) when it is installed.
ostrel_bench(geodesy_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GeodesyBench.cpp
  LIBS output runtime platform)
find_library(OSTREL_GEOGRAPHICLIB GeographicLib)
find_path(OSTREL_GEOGRAPHICLIB_INCLUDE GeographicLib/Geocentric.hpp)
if(OSTREL_GEOGRAPHICLIB AND OSTREL_GEOGRAPHICLIB_INCLUDE)
  target_include_directories(geodesy_bench SYSTEM PRIVATE ${OSTREL_GEOGRAPHICLIB_INCLUDE})
  target_link_libraries(geodesy_bench PRIVATE ${OSTREL_GEOGRAPHICLIB})
  target_compile_definitions(geodesy_bench PRIVATE OSTREL_HAVE_GEOGRAPHICLIB=1)
endif()
