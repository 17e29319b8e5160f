# Windows metafiles: WMF through libwmf, EMF through libemf2svg and Qt SVG.
target_sources(vemra_core PRIVATE
  ${PROJECT_SOURCE_DIR}/images/Metafile.cpp)
vemra_add_test(tst_metafile SOURCES ${PROJECT_SOURCE_DIR}/tests/images/tst_metafile.cpp LIBS vemra_core)
