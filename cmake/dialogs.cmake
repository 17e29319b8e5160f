# The choosers, the collection of dropped files, the preview window and the
# About box. The rules for dropped files and the version table need no widgets.
target_sources(vemra_core PRIVATE
  ${PROJECT_SOURCE_DIR}/platform/VersionTable.cpp
  ${PROJECT_SOURCE_DIR}/images/DroppedFiles.cpp)

target_sources(vemra_app PRIVATE
  ${PROJECT_SOURCE_DIR}/app/Choosers.h
  ${PROJECT_SOURCE_DIR}/app/Choosers.cpp
  ${PROJECT_SOURCE_DIR}/app/ImgDisp1.h
  ${PROJECT_SOURCE_DIR}/app/ImgDisp1.cpp
  ${PROJECT_SOURCE_DIR}/app/ABOUT.h
  ${PROJECT_SOURCE_DIR}/app/ABOUT.cpp)

# The program's own icon, the one the package installs, shown by the About
# box wherever the program runs from.
find_package(Qt6 REQUIRED COMPONENTS Svg)
qt_add_resources(vemra_app program_icon PREFIX /vemra BASE ${PROJECT_SOURCE_DIR}/data
  FILES ${PROJECT_SOURCE_DIR}/data/program.svg)
target_link_libraries(vemra_app PRIVATE Qt6::Svg)

vemra_add_test(tst_choosers SOURCES ${PROJECT_SOURCE_DIR}/tests/app/tst_choosers.cpp
  LIBS vemra_app)
vemra_add_test(tst_preview_about SOURCES ${PROJECT_SOURCE_DIR}/tests/app/tst_preview_about.cpp
  LIBS vemra_app)
