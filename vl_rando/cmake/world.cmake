# Logic model: items and requirements, the world with its solver, the vanilla world builder;
# the overworld terrain kinds.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../world/items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../world/model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../world/reach.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../world/vanilla.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_world_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/world_items_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/world_reach_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/world_vanilla_test.cpp
    LIBS vl_rando vl_testkit)
endif()
