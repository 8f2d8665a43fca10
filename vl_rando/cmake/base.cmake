# Options record and flag string, generator, seeds, ROM image, spoiler, IPS.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../flags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rng.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../spoiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ips.cpp
)

vl_add_tests(vl_rando_base_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/flags_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/rng_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/seed_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/rom_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/spoiler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ips_test.cpp
  LIBS vl_rando)
