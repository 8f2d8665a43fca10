# Game routine families as native routines, with the helpers they share.
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../routines/routine_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/enemy_traps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/sideview_traps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/sideview_probes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/sideview_hazards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/sideview_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/sideview_spawns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/sideview_area.cpp)

vl_add_tests(vl_core_sideview_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/sideview_unit_test.cpp
  LIBS vl_core vl_testkit)
