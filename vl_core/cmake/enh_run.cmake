# Enhancements on the running console: the hook machinery and each group's
# hooks, patches and frame-end work (the option records are vl_core_enh).
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../enh/enh_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enh/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enh/qol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enh/fixes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enh/enemies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enh/abilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enh/rando.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../enh/cheats.cpp)

vl_add_tests(vl_core_enh_run_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/enh_hooks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/enh_qol_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/enh_enemies_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/enh_rando_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/enh_fixes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/enh_abilities_test.cpp
  LIBS vl_core vl_testkit_core)
