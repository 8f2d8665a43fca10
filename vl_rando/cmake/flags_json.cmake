# The options record as JSON (the launcher's settings), and the presets.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../flags_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../presets.cpp
)

vl_add_tests(vl_rando_flags_json_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/flags_json_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/presets_test.cpp
  LIBS vl_rando)
