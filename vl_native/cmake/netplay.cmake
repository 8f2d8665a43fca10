# The game-side netplay link: lockstep and rollback links, the saved-state ring, the session
# start's rebuild, ICE choice, title texts and the per-tick driving.
list(APPEND VL_NATIVE_SOURCES netplay.cpp)
list(APPEND VL_NATIVE_LIBS vl_net vl_core vl_apu)
vl_add_tests(vl_native_netplay_tests
  SOURCES tests/netplay_test.cpp
  LIBS vl_native vl_testkit vl_testkit_net)

# vl-netplay-peer (test-only): one player of the link with the picture cartridge over the real
# WebRTC link; two of them play through a running vl-signal.
if(NOT VL_ONLY OR "vl_signal" IN_LIST VL_ONLY)
  add_executable(vl-netplay-peer ${CMAKE_CURRENT_SOURCE_DIR}/tests/netplay_peer.cpp)
  target_link_libraries(vl-netplay-peer PRIVATE vl_native vl_testkit)
  vl_add_tests(vl_native_netplay_rtc_tests SOURCES tests/netplay_rtc_test.cpp LIBS vl_native vl_testkit)
  target_compile_definitions(vl_native_netplay_rtc_tests PRIVATE VL_SIGNAL_BIN="$<TARGET_FILE:vl-signal>"
    VL_NETPLAY_PEER_BIN="$<TARGET_FILE:vl-netplay-peer>" VL_NATIVE_BIN="$<TARGET_FILE:vl-native>")
  add_dependencies(vl_native_netplay_rtc_tests vl-signal vl-netplay-peer vl-native)
endif()

# The event loop's driving of the link (the Handler's NetDriver) and its creation at start-up.
list(APPEND VL_NATIVE_SOURCES app/net_link.cpp)
vl_add_tests(vl_native_net_link_tests
  SOURCES tests/net_link_test.cpp
  LIBS vl_native vl_testkit vl_testkit_net)
