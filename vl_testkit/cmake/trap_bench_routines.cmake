# The player, enemy, overworld and title families against their reference code.
if(TARGET vl_testkit_bench)
  vl_add_tests(vl_core_player_bench_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/player_bench_test.cpp
    LIBS vl_testkit_bench)
  vl_add_tests(vl_core_enemy_bench_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/enemy_bench_test.cpp
    LIBS vl_testkit_bench)
  vl_add_tests(vl_core_overworld_bench_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/overworld_bench_test.cpp
    LIBS vl_testkit_bench)
  vl_add_tests(vl_core_title_bench_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/title_bench_test.cpp
    LIBS vl_testkit_bench)
endif()
