# Satellite and accuracy sentences: GSA and GSV for a full view, GST with its
# error ellipse.
ostrel_bench(satellite_sentences_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SatelliteSentencesBench.cpp
  LIBS output gnss IO record config corrections runtime platform)
