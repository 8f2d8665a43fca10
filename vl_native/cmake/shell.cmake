# The windowed game: the window layer on SDL2, the event loop's handler (pacing, window events,
# hot keys, lifecycle), the GL window surface and the ROM lookup of the start-up.
list(APPEND VL_NATIVE_SOURCES sdl_layer.cpp app/handler.cpp app/handler_events.cpp app/handler_life.cpp
     app/overlay_step.cpp app/rom_path.cpp app/gl_surface.cpp app/platform.cpp app/startup.cpp)
list(APPEND VL_NATIVE_LIBS SDL2::SDL2)
vl_add_tests(vl_native_shell_tests
  SOURCES tests/handler_test.cpp tests/windowed_test.cpp tests/sdl_layer_test.cpp tests/fake_audio.cpp
  LIBS vl_native vl_testkit)
# The tick allocates nothing: a binary of its own, as it replaces operator new.
vl_add_tests(vl_native_shell_alloc_tests SOURCES tests/handler_alloc_test.cpp LIBS vl_native vl_testkit vl_testkit_core vl_testkit_alloc_count)
# The game window for real under Xvfb: the program as a child, and the loop in the test process.
vl_add_tests(vl_native_shell_window_tests SOURCES tests/shell_window_test.cpp LIBS vl_native vl_testkit)
target_compile_definitions(vl_native_shell_window_tests PRIVATE VL_NATIVE_BIN="$<TARGET_FILE:vl-native>")
add_dependencies(vl_native_shell_window_tests vl-native)
