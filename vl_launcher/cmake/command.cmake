# The game's command line, its display form and the ICE servers file.
list(APPEND VL_LAUNCHER_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../command.cpp)

vl_add_tests(vl_launcher_command_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/command_test.cpp
  LIBS vl_launcher_core)
