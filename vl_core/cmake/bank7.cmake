# Fixed-bank system routines as native routines.
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../bank7/bank7_traps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bank7/bank7_mmc1.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bank7/bank7_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bank7/bank7_mem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bank7/bank7_ppu_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bank7/bank7_dispatch.cpp)

vl_add_tests(vl_core_bank7_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/bank7_unit_test.cpp
  LIBS vl_core vl_testkit)
