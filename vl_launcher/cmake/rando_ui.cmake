# The randomizer tab's flag editor in vl_launcher: the twelve flag pages (row tables drawn by
# ui/widgets) and the tab's steps that need no frame (flag-string box, random seed, presets).
set(rando_ui_dir ${CMAKE_CURRENT_LIST_DIR}/../rando_ui)
list(APPEND VL_LAUNCHER_UI_SOURCES
  ${rando_ui_dir}/tab_state.cpp
  ${rando_ui_dir}/start.cpp ${rando_ui_dir}/overworld.cpp ${rando_ui_dir}/palaces.cpp
  ${rando_ui_dir}/items.cpp ${rando_ui_dir}/enemies.cpp ${rando_ui_dir}/stats.cpp
  ${rando_ui_dir}/spells.cpp ${rando_ui_dir}/drops.cpp ${rando_ui_dir}/hints.cpp
  ${rando_ui_dir}/towns.cpp ${rando_ui_dir}/qol.cpp ${rando_ui_dir}/cosmetic.cpp)
list(APPEND VL_LAUNCHER_UI_LIBS fmt::fmt)

vl_add_tests(vl_launcher_rando_ui_tests
  SOURCES ${rando_ui_dir}/tests/widgets_test.cpp ${rando_ui_dir}/tests/pages_test.cpp
          ${rando_ui_dir}/tests/tab_state_test.cpp ${rando_ui_dir}/tests/docs_test.cpp
          ${rando_ui_dir}/tests/randomizer_tab_test.cpp
  LIBS vl_launcher)

# The tab under Xvfb through the desktop harness (window_desktop.cmake).
vl_add_tests(vl_launcher_rando_desktop_tests
  SOURCES ${rando_ui_dir}/tests/desktop_test.cpp
  LIBS vl_launcher vl_launcher_desktop)
