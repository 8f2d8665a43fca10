# Read right after project() in the fuzz tree (CMAKE_PROJECT_INCLUDE), so that every library is
# built with coverage for the fuzz engine while the compiler checks are not.
if(VL_FUZZ_ENGINE STREQUAL "libfuzzer")
  add_compile_options(-fsanitize=fuzzer-no-link)
else()
  add_compile_options(-fsanitize-coverage=trace-pc)
endif()
