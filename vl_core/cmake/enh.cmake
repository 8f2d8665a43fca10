# Option records only, so the launcher can link them without the rest of the core.
add_library(vl_core_enh STATIC enh/enh.cpp enh/display.cpp)
target_include_directories(vl_core_enh PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vl_core_enh PUBLIC vl_base)
list(APPEND VL_CORE_LIBS vl_core_enh)

vl_add_tests(vl_core_enh_tests SOURCES tests/enh_test.cpp LIBS vl_core_enh)
