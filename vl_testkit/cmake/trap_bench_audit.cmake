# The per-call audit of native routines against their ROM code, with the trap policy's coverage
# check, and random call graphs for it: over the trap bench library, with the randomizer's trap policy.
if(TARGET vl_testkit_bench)
  add_library(vl_testkit_coverage STATIC ${CMAKE_CURRENT_LIST_DIR}/../coverage_audit.cpp)
  target_include_directories(vl_testkit_coverage PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(vl_testkit_coverage PUBLIC vl_testkit_bench vl_rando)

  vl_add_tests(vl_rando_trap_audit_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_rando/tests/trap_audit_test.cpp
    LIBS vl_testkit_coverage)
endif()
