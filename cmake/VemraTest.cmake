# Every test runs headless with a settings folder of its own, so no test reads
# or writes the settings of the user running them.
function(vemra_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  # TOOLS: programs the test starts, as VARIABLE=target; each is built
  # before the test and named to it in that environment variable.
  # RUNS_PROGRAM: the test starts the program itself (always named to it in
  # VEMRA_PROGRAM), so the program is built before it.
  cmake_parse_arguments(T "RUNS_PROGRAM" "" "SOURCES;LIBS;LABELS;TOOLS" ${ARGN})
  # "app": tests of the forms, the music player and the program's window,
  # which need widgets and multimedia; the rest test the core.
  if("vemra_app" IN_LIST T_LIBS)
    list(APPEND T_LABELS app)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test vemra_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set(xdg ${CMAKE_CURRENT_BINARY_DIR}/xdg/${name})
  file(MAKE_DIRECTORY ${xdg})
  set(env "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${xdg};VEMRA_PROGRAM=$<TARGET_FILE:${VEMRA_PROGRAM_NAME}>")
  if(T_RUNS_PROGRAM)
    add_dependencies(${name} ${VEMRA_PROGRAM_NAME})
  endif()
  foreach(tool IN LISTS T_TOOLS)
    string(REPLACE "=" ";" pair ${tool})
    list(GET pair 0 variable)
    list(GET pair 1 target)
    add_dependencies(${name} ${target})
    list(APPEND env "${variable}=$<TARGET_FILE:${target}>")
  endforeach()
  # Under an emulator, the programs a test starts need it too; plugins that
  # cannot be installed for the emulated architecture sit in a folder of their own.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND env "VEMRA_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
    # GStreamer forks a plugin scanner of the emulated architecture when its
    # registry is missing, which cannot run here: scan in the process itself.
    # The registry lives in the build folder, so a fresh build always takes
    # that first-run path, as a new machine does.
    list(APPEND env "GST_REGISTRY_FORK=no" "GST_REGISTRY=${PROJECT_BINARY_DIR}/gstreamer-registry.bin")
  endif()
  if(VEMRA_TEST_QT_PLUGIN_PATH)
    list(APPEND env "QT_PLUGIN_PATH=${VEMRA_TEST_QT_PLUGIN_PATH}")
  endif()
  # Under an emulator every instruction costs ten to twenty native ones.
  set(timeout 120)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(timeout 600)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${env}"
    LABELS "${T_LABELS}"
    TIMEOUT ${timeout})
endfunction()
