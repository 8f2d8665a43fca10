# Indexed PNG writer; the tests read its files back with libpng.
list(APPEND VL_PPU_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../png.cpp)

find_package(PNG REQUIRED)
vl_add_tests(vl_ppu_png_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/png_test.cpp
  LIBS vl_ppu PNG::PNG)
