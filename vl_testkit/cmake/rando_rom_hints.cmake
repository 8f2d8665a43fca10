# The invented game body's file-select heading, walkthrough-wall tiles and hidden-jar sites.
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../rando_rom_hints.cpp)
