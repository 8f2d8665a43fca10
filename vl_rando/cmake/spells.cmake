# Hint spots and hint texts, the pass "spells", and the pass "asm_features" with its assembled
# patch features.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../hints/spots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../spells.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../asm_features.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_spells_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/hint_spots_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/spells_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/asm_features_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/spells_real_game_test.cpp
    LIBS vl_rando vl_testkit)
endif()
