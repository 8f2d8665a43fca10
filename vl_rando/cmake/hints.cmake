# The pass "hints": helpful hints, quest givers, teacher doors, town signs, community text, the
# wall and jar reveals and the file-select hash.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../hints/pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../hints/hash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../hints/community.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../hints/reveal.cpp
)

if(TARGET vl_testkit)
  vl_add_tests(vl_rando_hints_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/hints_pass_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/hints_hash_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/hints_community_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/hints_reveal_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/hints_driver_test.cpp
    LIBS vl_rando vl_testkit)
endif()
