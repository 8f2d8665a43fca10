# Trap bench: native routines checked against assembled 6502 reference code.
# Needs vl_core and the assembler of vl_rando, which are added after vl_testkit.
if(NOT VL_ONLY OR ("vl_core" IN_LIST VL_ONLY AND "vl_rando" IN_LIST VL_ONLY))
  add_library(vl_testkit_bench STATIC ${CMAKE_CURRENT_LIST_DIR}/../trap_bench.cpp)
  target_include_directories(vl_testkit_bench PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(vl_testkit_bench PUBLIC vl_core vl_rando vl_testkit fmt::fmt)

  vl_add_tests(vl_core_bank7_bench_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/bank7_bench_test.cpp
    LIBS vl_testkit_bench)
endif()

# The side-view family against its reference code.
if(NOT VL_ONLY OR ("vl_core" IN_LIST VL_ONLY AND "vl_rando" IN_LIST VL_ONLY))
  vl_add_tests(vl_core_sideview_bench_tests
    SOURCES ${CMAKE_SOURCE_DIR}/vl_core/tests/sideview_bench_test.cpp
    LIBS vl_testkit_bench)
endif()
