# The player and enemy routine families (enemy_traps.cpp is listed with the
# shared bodies in routines.cmake).
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../routines/player_traps.cpp)

vl_add_tests(vl_core_player_enemy_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/player_enemy_unit_test.cpp
  LIBS vl_core vl_testkit)
