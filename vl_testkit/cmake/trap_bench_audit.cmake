# The per-call audit of native routines against their ROM code, with the trap policy's coverage
# check, and random call graphs for it. Part of the trap bench library.
if(TARGET vl_testkit_bench)
  target_sources(vl_testkit_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../coverage_audit.cpp)

  vl_add_tests(vl_rando_trap_audit_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_rando/tests/trap_audit_test.cpp
    LIBS vl_testkit_bench)
endif()
