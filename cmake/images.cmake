# Picture loading: the loader and its HEIF decoder, plus the sample-picture maker.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)

target_sources(vemra_core PRIVATE
  ${PROJECT_SOURCE_DIR}/images/Imgcont1.cpp
  ${PROJECT_SOURCE_DIR}/images/HeifDecoder.cpp)
target_link_libraries(vemra_core PUBLIC PkgConfig::LIBHEIF)

# Writers for formats Qt cannot be told how to write; they make test and demo
# pictures, never part of the program.
target_sources(vemra_samplewriters PRIVATE
  ${PROJECT_SOURCE_DIR}/tools/PngWriter.cpp
  ${PROJECT_SOURCE_DIR}/tools/GifWriter.cpp
  ${PROJECT_SOURCE_DIR}/tools/HeicWriter.cpp
  ${PROJECT_SOURCE_DIR}/tools/AudioWriter.cpp
  ${PROJECT_SOURCE_DIR}/tools/SampleMaker.cpp)
target_link_libraries(vemra_samplewriters PUBLIC vemra_core)

add_executable(vemra-samples ${PROJECT_SOURCE_DIR}/tools/make_samples.cpp)
target_link_libraries(vemra-samples PRIVATE vemra_samplewriters)

vemra_add_test(tst_imageloader SOURCES ${PROJECT_SOURCE_DIR}/tests/images/tst_imageloader.cpp
  LIBS vemra_samplewriters)
