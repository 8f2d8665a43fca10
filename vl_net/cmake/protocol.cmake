# Wire protocol, signalling messages and room URLs, ICE configuration, input log and state hash.
list(APPEND VL_NET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../wire.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../hash.cpp)
list(APPEND VL_NET_LIBS fmt::fmt)

vl_add_tests(vl_net_protocol_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/wire_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/signal_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/ice_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/input_test.cpp
  LIBS vl_net)
