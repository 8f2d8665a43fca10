# Enemy generator: the pass "enemies" with its tables, the enemy list shuffle, and the dripper,
# Thunderbird and boss fix-ups.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../enemies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enemies/data.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enemies/shuffle.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_enemies_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/enemies_shuffle_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/enemies_pass_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/enemies_fixups_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/enemies_real_game_test.cpp
    LIBS vl_rando vl_testkit)
endif()
