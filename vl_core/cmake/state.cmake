# Machine-state snapshots and the records they carry (co-op, widescreen
# gameplay, enhancement run-time state); widescreen read-outs of the console.
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enh/enh_state.cpp)
list(APPEND VL_CORE_LIBS vl_ppu)

vl_add_tests(vl_core_state_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/state_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/wide_readout_test.cpp
  LIBS vl_core vl_testkit)
