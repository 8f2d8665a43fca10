# The second player, the player poses, and the nested ROM run they use.
# The co-op tests on the synthetic cartridge are in vl_testkit/cmake/coop_cart.cmake.
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../rom_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/coop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/player_visual.cpp)

vl_add_tests(vl_core_coop_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/player_visual_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/rom_run_test.cpp
  LIBS vl_core vl_testkit)
