# The driver with its pass table and retries, the error type, and the trap policy for patched ROMs.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../trap_policy.cpp
)
list(APPEND VL_RANDO_LIBS vl_assets)

vl_add_tests(vl_rando_driver_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/driver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/trap_policy_test.cpp
  LIBS vl_rando)
