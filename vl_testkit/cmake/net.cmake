# In-memory transport pair and the toy game for netplay session tests: a library of its own so
# that it needs only vl_net.
if(NOT VL_ONLY OR "vl_net" IN_LIST VL_ONLY)
  add_library(vl_testkit_net STATIC
    ${CMAKE_CURRENT_LIST_DIR}/../pair_transport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../toy_game.cpp)
  target_include_directories(vl_testkit_net PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(vl_testkit_net PUBLIC vl_net)
endif()
