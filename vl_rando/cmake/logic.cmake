# Randomizer logic passes "start", "stats" and "drops", and the list pieces of the item and hint
# passes.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../drops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../stats/pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../stats/experience.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../hints/pieces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../items/pieces.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_logic_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/start_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/drops_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/stats_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/experience_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/pieces_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/logic_driver_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/logic_real_game_test.cpp
    LIBS vl_rando vl_testkit)
endif()
