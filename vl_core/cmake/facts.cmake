# Game facts read-out and the battery-save slot reader (plain RAM byte spans, no machine needed).
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../facts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../save_format.cpp)

vl_add_tests(vl_core_facts_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/facts_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../tests/save_format_test.cpp
  LIBS vl_core)
