# The synthetic side-view cartridge of the second player's tests and
# benchmark. Needs vl_core and the assembler (vl_rando_asm, in vl_rando/), which are added
# after vl_testkit.
if(NOT VL_ONLY OR ("vl_core" IN_LIST VL_ONLY AND "vl_rando" IN_LIST VL_ONLY))
  add_library(vl_testkit_coop STATIC ${CMAKE_CURRENT_LIST_DIR}/../coop_cart.cpp)
  target_include_directories(vl_testkit_coop PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(vl_testkit_coop PUBLIC vl_core vl_rando_asm vl_testkit fmt::fmt)

  vl_add_tests(vl_core_coop_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/coop_test.cpp
    LIBS vl_testkit_coop vl_testkit_core)
endif()
