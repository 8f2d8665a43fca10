# The overworld, title and boot routine families and the start-up registration
# of every native family.
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../routines/sideview_overworld.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/title_traps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/boot_traps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/families.cpp)

vl_add_tests(vl_core_outer_routines_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/overworld_unit_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/title_boot_unit_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/families_unit_test.cpp
  LIBS vl_core vl_testkit)
