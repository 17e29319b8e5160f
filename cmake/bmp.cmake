# BMP reader and writer.
target_sources(vemra_core PRIVATE
  ${PROJECT_SOURCE_DIR}/platform/BmpCodec.cpp)
vemra_add_test(tst_bmpcodec SOURCES ${PROJECT_SOURCE_DIR}/tests/platform/tst_bmpcodec.cpp LIBS vemra_core)
