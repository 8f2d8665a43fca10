# The game-side netplay link: lockstep and rollback links, the saved-state ring, the session
# start's rebuild, ICE choice, title texts and the per-tick driving.
list(APPEND VL_NATIVE_SOURCES netplay.cpp)
list(APPEND VL_NATIVE_LIBS vl_net vl_core vl_apu)
vl_add_tests(vl_native_netplay_tests
  SOURCES tests/netplay_test.cpp
  LIBS vl_native vl_testkit vl_testkit_net)
