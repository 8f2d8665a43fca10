# The Play tab's command-line section (its other sections are ui/play_tab.cpp, which the window
# fragment picks up in place of the stub).
list(APPEND VL_LAUNCHER_UI_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../ui/command.cpp)

vl_add_tests(vl_launcher_play_tab_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/play_tab_test.cpp
  LIBS vl_launcher)

vl_add_tests(vl_launcher_enhancements_tab_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/enhancements_tab_test.cpp
  LIBS vl_launcher)

# The tabs driven for real under Xvfb, through the desktop harness.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../tests/desktop/desktop.hpp)
  vl_add_tests(vl_launcher_play_desktop_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/desktop/play_tab_desktop_test.cpp
    LIBS vl_launcher vl_launcher_desktop)
  target_compile_definitions(vl_launcher_play_desktop_tests PRIVATE VL_STUB_GAME="$<TARGET_FILE:vl_launcher_stub_game>")
endif()
