# The pass "items": the plan and placement attempts, the assumed fill, the side-view small items
# and P-bag steps, and the item spoiler.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../items/pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../items/fill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../items/sideview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../items/spoiler.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_items_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/items_fill_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/items_sideview_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/items_pass_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/items_real_game_test.cpp
    LIBS vl_rando vl_testkit)
endif()
