# Picture-unit binding: beam from cycles, register port, CHR banking.
list(APPEND VL_CORE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ppu_bind.cpp)
list(APPEND VL_CORE_LIBS vl_ppu)

vl_add_tests(vl_core_ppu_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppu_bind_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/ppu_frame_test.cpp
  LIBS vl_core vl_testkit)
