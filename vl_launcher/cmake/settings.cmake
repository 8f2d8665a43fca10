# The settings record and launcher.json.
list(APPEND VL_LAUNCHER_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../settings.cpp)

vl_add_tests(vl_launcher_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/settings_test.cpp
  LIBS vl_launcher_core)
