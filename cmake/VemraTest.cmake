# Every test runs headless with a settings folder of its own, so no test reads
# or writes the settings of the user running them.
function(vemra_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test vemra_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set(xdg ${CMAKE_CURRENT_BINARY_DIR}/xdg/${name})
  file(MAKE_DIRECTORY ${xdg})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${xdg};VEMRA_PROGRAM=$<TARGET_FILE:${VEMRA_PROGRAM_NAME}>"
    LABELS "${T_LABELS}"
    TIMEOUT 120)
endfunction()
