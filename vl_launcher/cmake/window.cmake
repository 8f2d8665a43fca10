# The launcher window: state, actions, widgets, the frame, and the tab bodies. A tab's real body
# (ui/<tab>.cpp) takes the place of its stub (ui/<tab>_stub.cpp) as soon as the file exists.
set(dir ${CMAKE_CURRENT_LIST_DIR}/..)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
list(APPEND VL_LAUNCHER_UI_SOURCES
  ${dir}/ui/state.cpp ${dir}/ui/widgets.cpp ${dir}/ui/item_map.cpp ${dir}/ui/window.cpp
  ${dir}/dialog.cpp ${dir}/dialog_uri.cpp ${dir}/app.cpp)
list(APPEND VL_LAUNCHER_UI_LIBS PkgConfig::SYSTEMD)
file(GLOB tab_bodies CONFIGURE_DEPENDS ${dir}/ui/*_tab.cpp)
foreach(tab play_tab enhancements_tab randomizer_tab)
  if(${dir}/ui/${tab}.cpp IN_LIST tab_bodies)
    list(APPEND VL_LAUNCHER_UI_SOURCES ${dir}/ui/${tab}.cpp)
  else()
    list(APPEND VL_LAUNCHER_UI_SOURCES ${dir}/ui/${tab}_stub.cpp)
  endif()
endforeach()

vl_add_tests(vl_launcher_window_tests
  SOURCES ${dir}/tests/window_test.cpp
  LIBS vl_launcher)
target_compile_definitions(vl_launcher_window_tests PRIVATE VL_STUB_GAME="$<TARGET_FILE:vl_launcher_stub_game>")
add_dependencies(vl_launcher_window_tests vl_launcher_stub_game)

# The program: the window system and GL around the library.
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
add_executable(vl-launcher ${dir}/main.cpp ${dir}/run.cpp)
target_link_libraries(vl-launcher PRIVATE vl_launcher SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
