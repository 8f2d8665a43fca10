# Randomized real games end to end (VL_ROM): every built pass, the untrap list, a boot and the
# trap audit. Needs the trap bench library.
if(TARGET vl_testkit_bench)
  vl_add_tests(vl_rando_game_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_rando/tests/rando_game_test.cpp
    LIBS vl_testkit_coverage)
endif()
