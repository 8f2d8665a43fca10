# Overworld: the plan and spoiler, the continent connections and palace swap, the terrain
# generator core and the Death Mountain and Maze Island generators.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/gen/core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/gen/dm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/gen/maze.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_ow_gen_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_plan_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_connect_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_gen_core_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_gen_dm_maze_test.cpp
    LIBS vl_rando vl_testkit)
endif()
