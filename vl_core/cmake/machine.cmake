# The machine core: 6502 interpreter, cartridge bus, MMC1, trap table, frame stepping.
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../cpu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../traps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bank7/bank7_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../game.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ram.cpp)
list(APPEND VL_CORE_LIBS vl_ppu)

vl_add_tests(vl_core_machine_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/cpu_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/bus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/game_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/traps_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/testrom_test.cpp
  LIBS vl_core vl_testkit)
