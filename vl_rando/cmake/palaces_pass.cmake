# The palaces pass: the plan, generation per palace, the palaces in the logic model, the pass.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/generate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../palaces/pass.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_palaces_pass_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_plan_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_generate_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_logic_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/palaces_pass_test.cpp
    LIBS vl_rando vl_testkit)
endif()
