# Overworld: the location shuffle on vanilla maps, the world sync and the "overworld" pass.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/shuffle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/pass.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_ow_pass_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_shuffle_sync_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_pass_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_pass_real_game_test.cpp
    LIBS vl_rando vl_testkit)
endif()
