# The invented game body's overworld and town side-view scenes and the P-bag steps.
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../rando_rom_items.cpp)
