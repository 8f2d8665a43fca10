# Widescreen picture: margin records, the widened frame and its shared rules.
list(APPEND VL_PPU_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../wide.cpp)

vl_add_tests(vl_ppu_wide_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/wide_test.cpp
  LIBS vl_ppu)
