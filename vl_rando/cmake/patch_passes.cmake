# The dialog table with the final writer "text", and the passes "towns", "qol" and "cosmetic".
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../towns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../qol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../cosmetic.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_patch_pass_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/text_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/towns_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/qol_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/cosmetic_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/patch_real_game_test.cpp
    LIBS vl_rando vl_testkit)
endif()
