# Palace generator: the side-view scene format, in-room reach, the palace room pool, the layout
# model, the layout builder with the grown and vanilla-based styles, the palace writer, item rooms
# and the palaces' records.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../sideview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/reach.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/rooms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/gen/builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/gen/grow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/gen/post.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/gen/vanilla.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/records.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_palaces_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/sideview_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_reach_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_rooms_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_layout_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_gen_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_vanilla_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_write_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_items_test.cpp
    LIBS vl_rando vl_testkit)
endif()
