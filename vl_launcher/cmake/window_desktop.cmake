# The desktop test harness: the fake file-chooser portal, the helpers that drive the real
# launcher under Xvfb, and the tests that use them (goldens in tests/desktop/goldens).
set(dir ${CMAKE_CURRENT_LIST_DIR}/..)
find_package(X11 REQUIRED)
add_executable(vl_launcher_fake_portal ${dir}/tests/desktop/fake_portal.cpp)
target_link_libraries(vl_launcher_fake_portal PRIVATE PkgConfig::SYSTEMD)

add_library(vl_launcher_desktop STATIC ${dir}/tests/desktop/desktop.cpp)
target_include_directories(vl_launcher_desktop PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vl_launcher_desktop PUBLIC vl_testkit fmt::fmt X11::X11)
target_compile_definitions(vl_launcher_desktop PRIVATE
  VL_FAKE_PORTAL="$<TARGET_FILE:vl_launcher_fake_portal>"
  VL_LAUNCHER_BIN="$<TARGET_FILE:vl-launcher>"
  VL_STUB_GAME="$<TARGET_FILE:vl_launcher_stub_game>"
  VL_GOLDEN_DIR="${CMAKE_SOURCE_DIR}/vl_launcher/tests/desktop/goldens")
add_dependencies(vl_launcher_desktop vl_launcher_fake_portal vl-launcher vl_launcher_stub_game)

vl_add_tests(vl_launcher_desktop_tests
  SOURCES ${dir}/tests/desktop/dialog_test.cpp ${dir}/tests/desktop/desktop_test.cpp
  LIBS vl_launcher vl_launcher_desktop)
target_compile_definitions(vl_launcher_desktop_tests PRIVATE
  VL_STUB_GAME="$<TARGET_FILE:vl_launcher_stub_game>" VL_LAUNCHER_BIN_FOR_TESTS="$<TARGET_FILE:vl-launcher>")
