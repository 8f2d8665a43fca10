# The WebRTC data-channel link: SDP, DTLS (OpenSSL), SCTP (usrsctp), ICE (libnice) and the
# signalling client (Beast WebSocket), behind the transport interface.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(VL_RTC_DEPS REQUIRED IMPORTED_TARGET nice glib-2.0 usrsctp)

list(APPEND VL_NET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../rtc/sdp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rtc/dtls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rtc/sctp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rtc/link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rtc/agent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rtc/signaller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rtc.cpp)
list(APPEND VL_NET_LIBS fmt::fmt OpenSSL::SSL OpenSSL::Crypto PkgConfig::VL_RTC_DEPS Boost::headers Threads::Threads)

vl_add_tests(vl_net_rtc_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/rtc_sdp_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/rtc_link_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/rtc_agent_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/rtc_signaller_test.cpp
  LIBS vl_net)

# Links through a running vl-signal.
if(NOT VL_ONLY OR "vl_signal" IN_LIST VL_ONLY)
  vl_add_tests(vl_net_rtc_link_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/rtc_transport_test.cpp
    LIBS vl_net)
  target_compile_definitions(vl_net_rtc_link_tests PRIVATE VL_SIGNAL_BIN="$<TARGET_FILE:vl-signal>")
  add_dependencies(vl_net_rtc_link_tests vl-signal)
endif()

# vl-net-selftest (test-only): one side of a session with the toy game over a real link.
if(TARGET vl_testkit_net)
  add_executable(vl-net-selftest ${CMAKE_CURRENT_LIST_DIR}/../selftest/main.cpp)
  target_link_libraries(vl-net-selftest PRIVATE vl_testkit_net vl_net)
  if(TARGET vl-net-selftest AND (NOT VL_ONLY OR "vl_signal" IN_LIST VL_ONLY))
    vl_add_tests(vl_net_rtc_selftest_tests
      SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/../tests/rtc_selftest_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../tests/rtc_netem_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/../tests/rtc_aiortc_test.cpp
      LIBS vl_net)
    target_compile_definitions(vl_net_rtc_selftest_tests PRIVATE
      VL_SIGNAL_BIN="$<TARGET_FILE:vl-signal>" VL_SELFTEST_BIN="$<TARGET_FILE:vl-net-selftest>")
    add_dependencies(vl_net_rtc_selftest_tests vl-signal vl-net-selftest)
  endif()
endif()

# Boost.Beast's HTTP parser trips a false "may be used uninitialized" in g++ 12 under the
# sanitizers (boost::optional in its own header); our code is not involved.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../rtc/signaller.cpp PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
