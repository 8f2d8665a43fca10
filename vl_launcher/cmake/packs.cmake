# HD pack folders: the pack root, the scan of "packs" (sorted by ICU's full lowercase mapping)
# and the folder warning.
find_package(ICU REQUIRED COMPONENTS uc)
list(APPEND VL_LAUNCHER_CORE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../packs.cpp)
list(APPEND VL_LAUNCHER_CORE_LIBS ICU::uc)

vl_add_tests(vl_launcher_packs_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/packs_test.cpp
  LIBS vl_launcher_core)
