# Picture unit: registers and catch-up, line renderer, frame record.
list(APPEND VL_PPU_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/state.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/render.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/record.cpp)

vl_add_tests(vl_ppu_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppu_test.cpp
  LIBS vl_ppu)
