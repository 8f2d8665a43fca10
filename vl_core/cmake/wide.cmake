# Widescreen on the game side: the shadow console, widescreen gameplay on the
# overworld, margin tiles and side-view margin sprites.
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../shadow_console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/wide_gameplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/wide_margins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/wide_sprites.cpp)

# The bank-0 traps against their 8-bit reference code, and margin sprites
# with a synthetic drawing routine (both need the assembler of vl_rando).
if(TARGET vl_testkit_bench)
  vl_add_tests(vl_core_wide_bench_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/wide_gameplay_bench_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../tests/wide_sprites_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../tests/wide_compose_test.cpp
    LIBS vl_testkit_bench vl_testkit_core)
endif()

vl_add_tests(vl_core_wide_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/wide_gameplay_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/wide_margins_test.cpp
  LIBS vl_core vl_testkit vl_testkit_core)
