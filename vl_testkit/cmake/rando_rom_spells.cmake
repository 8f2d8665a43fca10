# The invented game body's spell tables and the code bytes of the spell and dash patches.
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../rando_rom_spells.cpp)
