# Pad input (keyboard, SDL2 game controllers, injected masks), the window title, and Discord
# presence over the local IPC socket.
find_package(SDL2 REQUIRED)
set(VL_DISCORD_APP_ID "" CACHE STRING "Discord application id (19 digits) that presence publishes as")
list(APPEND VL_NATIVE_SOURCES input.cpp external_pad.cpp gamepad_sdl.cpp title.cpp presence.cpp discord_ipc.cpp)
list(APPEND VL_NATIVE_LIBS SDL2::SDL2 Threads::Threads)
set_property(SOURCE presence.cpp APPEND PROPERTY COMPILE_DEFINITIONS "VL_DISCORD_APP_ID=\"${VL_DISCORD_APP_ID}\"")
vl_add_tests(vl_native_input_tests
  SOURCES tests/input_test.cpp tests/title_test.cpp tests/presence_test.cpp tests/gamepad_sdl_test.cpp
  LIBS vl_native vl_testkit_alloc_count)
