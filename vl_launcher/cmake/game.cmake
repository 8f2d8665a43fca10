# Finding and starting the game program, the end-of-run report, the graphics hint and notice.
list(APPEND VL_LAUNCHER_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../game.cpp)

# A stand-in for the game that the tests start for real.
add_executable(vl_launcher_stub_game tests/stub_game.cpp)
vl_add_tests(vl_launcher_game_tests
  SOURCES tests/game_test.cpp
  LIBS vl_launcher_core)
target_compile_definitions(vl_launcher_game_tests PRIVATE VL_STUB_GAME="$<TARGET_FILE:vl_launcher_stub_game>")
add_dependencies(vl_launcher_game_tests vl_launcher_stub_game)
