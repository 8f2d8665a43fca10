# Overworld: the West and East Realm generator (the land builder) and continent generation.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/gen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/gen/land/generate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/gen/land/shape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/gen/land/place.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/gen/land/special.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/gen/land/join.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_ow_land_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_land_tools_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_land_sweep_test.cpp
    LIBS vl_rando vl_testkit)
endif()
