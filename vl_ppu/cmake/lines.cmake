# Line renderer cross-checks: tile-wise emission and the sprite-0 prediction
# against pixel-by-pixel references.
vl_add_tests(vl_ppu_lines_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/lines_test.cpp
  LIBS vl_ppu)
