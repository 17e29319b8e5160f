# The render tool and the slideshow's tests.
add_executable(vemra-render
  ${PROJECT_SOURCE_DIR}/tools/vemra_render.cpp
  ${PROJECT_SOURCE_DIR}/tools/SimulatedPlayer.cpp)
target_link_libraries(vemra-render PRIVATE vemra_core)
install(TARGETS vemra-render RUNTIME DESTINATION bin COMPONENT tools)

# "engine": the tests of the show and its decoding thread, which the
# ThreadSanitizer preset runs.
vemra_add_test(tst_slideshow SOURCES ${PROJECT_SOURCE_DIR}/tests/slideshow/tst_slideshow.cpp
  LIBS vemra_samplewriters LABELS engine)
vemra_add_test(tst_musicplayer SOURCES ${PROJECT_SOURCE_DIR}/tests/app/tst_musicplayer.cpp
  LIBS vemra_app vemra_samplewriters)
vemra_add_test(tst_render SOURCES ${PROJECT_SOURCE_DIR}/tests/e2e/tst_render.cpp
  LIBS vemra_samplewriters LABELS e2e engine)
if(BUILD_TESTING)
  add_dependencies(tst_render vemra-render vemra-samples)
  set_property(TEST tst_render APPEND PROPERTY ENVIRONMENT
    "VEMRA_RENDER=$<TARGET_FILE:vemra-render>;VEMRA_SAMPLES=$<TARGET_FILE:vemra-samples>")
endif()

vemra_add_test(tst_effects SOURCES ${PROJECT_SOURCE_DIR}/tests/effects/tst_effects.cpp LIBS vemra_core
  LABELS engine)
vemra_add_test(tst_golden SOURCES ${PROJECT_SOURCE_DIR}/tests/e2e/tst_golden.cpp LIBS vemra_core
  LABELS e2e engine)
if(BUILD_TESTING)
  target_compile_definitions(tst_golden PRIVATE VEMRA_GOLDEN_DIR="${PROJECT_SOURCE_DIR}/tests/golden")
  add_dependencies(tst_golden vemra-render)
  set_property(TEST tst_golden APPEND PROPERTY ENVIRONMENT "VEMRA_RENDER=$<TARGET_FILE:vemra-render>")
endif()
