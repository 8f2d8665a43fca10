# Trap bench: native routines checked against assembled 6502 reference code,
# and the call-by-call audit of the native families against the game's ROM.
# Needs vl_core, the assembler (vl_rando_asm, in vl_rando/) and the movie readers of vl_verify,
# which are added after vl_testkit.
if(NOT VL_ONLY OR ("vl_core" IN_LIST VL_ONLY AND "vl_rando" IN_LIST VL_ONLY AND "vl_verify" IN_LIST VL_ONLY))
  add_library(vl_testkit_bench STATIC
    ${CMAKE_CURRENT_LIST_DIR}/../trap_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../trap_audit.cpp)
  target_include_directories(vl_testkit_bench PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(vl_testkit_bench PUBLIC vl_core vl_rando_asm vl_verify vl_testkit fmt::fmt)

  vl_add_tests(vl_core_bank7_bench_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/bank7_bench_test.cpp
    LIBS vl_testkit_bench)
  # The side-view family against its reference code.
  vl_add_tests(vl_core_sideview_bench_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/sideview_bench_test.cpp
    LIBS vl_testkit_bench)
  # Every family's routines against the ROM's code, call by call (needs VL_ROM).
  vl_add_tests(vl_core_families_audit_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/families_audit_test.cpp
    LIBS vl_testkit_bench)
endif()
