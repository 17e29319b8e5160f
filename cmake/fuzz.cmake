# libFuzzer targets, built by the "fuzz" preset (clang) only.
if(NOT VEMRA_FUZZ)
  return()
endif()
foreach(target fuzz_bmp fuzz_metafile fuzz_loader)
  add_executable(${target} ${PROJECT_SOURCE_DIR}/fuzz/${target}.cpp)
  target_link_libraries(${target} PRIVATE vemra_core)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endforeach()
