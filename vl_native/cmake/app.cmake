# Emulator construction and feature application, the randomizer request, battery saves,
# save-state slots, movie tracks and dropped files.
list(APPEND VL_NATIVE_SOURCES app/emu.cpp app/saves.cpp rando.cpp)
list(APPEND VL_NATIVE_LIBS vl_core vl_apu vl_assets vl_verify vl_rando)
vl_add_tests(vl_native_app_tests
  SOURCES tests/emu_test.cpp tests/saves_test.cpp tests/rando_test.cpp
  LIBS vl_native vl_testkit)
