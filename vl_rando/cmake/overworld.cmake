# Overworld: the continent map codec, continents and location tables, the ROM writer, encounters
# and the hidden places.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/loc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/continent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/encounters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../overworld/hidden.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_overworld_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_map_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_continent_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_write_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_encounters_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_hidden_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/ow_real_game_test.cpp
    LIBS vl_rando vl_testkit)
endif()
