# Lockstep and rollback sessions over the transport interface.
list(APPEND VL_NET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rollback.cpp)

if(TARGET vl_testkit_net)
  vl_add_tests(vl_net_session_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/session_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/rollback_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../tests/review_test.cpp
    LIBS vl_testkit_net)
endif()
