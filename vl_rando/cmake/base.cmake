# Options record and flag string, generator, seeds, ROM image, spoiler, IPS.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../flags.cpp
)

vl_add_tests(vl_rando_base_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/flags_test.cpp
  LIBS vl_rando)
