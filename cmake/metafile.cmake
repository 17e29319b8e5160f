# Windows metafiles: WMF played by libwmf into our own QPainter device layer,
# EMF converted by libemf2svg and drawn with Qt SVG.
find_package(Qt6 REQUIRED COMPONENTS Svg)
find_path(LIBWMF_INCLUDE_DIR libwmf/api.h REQUIRED)
find_library(LIBWMF_LIBRARY NAMES wmf wmf-0.2 REQUIRED)
find_library(LIBWMFLITE_LIBRARY NAMES wmflite wmflite-0.2 REQUIRED)
find_package(Freetype REQUIRED) # libwmf's public headers include FreeType's
find_path(EMF2SVG_INCLUDE_DIR emf2svg.h REQUIRED)
find_library(EMF2SVG_LIBRARY NAMES emf2svg REQUIRED)

target_sources(vemra_core PRIVATE
  ${PROJECT_SOURCE_DIR}/images/metafile/Metafile.cpp
  ${PROJECT_SOURCE_DIR}/images/metafile/Dib.cpp
  ${PROJECT_SOURCE_DIR}/images/metafile/WmfPlan.cpp
  ${PROJECT_SOURCE_DIR}/images/metafile/WmfDevice.cpp
  ${PROJECT_SOURCE_DIR}/images/metafile/Emf.cpp)
target_include_directories(vemra_core PRIVATE ${LIBWMF_INCLUDE_DIR} ${EMF2SVG_INCLUDE_DIR})
target_link_libraries(vemra_core PRIVATE Qt6::Svg ${LIBWMF_LIBRARY} ${LIBWMFLITE_LIBRARY}
  Freetype::Freetype ${EMF2SVG_LIBRARY})

# Writers of hand-made sample files, for tests and fuzz seeds.
add_library(vemra_samplewriters STATIC ${PROJECT_SOURCE_DIR}/tools/MetafileWriter.cpp)
target_include_directories(vemra_samplewriters PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vemra_samplewriters PUBLIC Qt6::Core Qt6::Gui vemra_warnings)

vemra_add_test(tst_metafile SOURCES ${PROJECT_SOURCE_DIR}/tests/images/tst_metafile.cpp
  LIBS vemra_core vemra_samplewriters)
