# The checks before a start: settings problems and the HD pack folder warning.
list(APPEND VL_LAUNCHER_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../validate.cpp)

vl_add_tests(vl_launcher_validate_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/validate_test.cpp
  LIBS vl_launcher_core)
