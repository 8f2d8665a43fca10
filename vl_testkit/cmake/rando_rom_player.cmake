# The invented game body's player tables (save template, level and experience tables) and drop
# tables.
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../rando_rom_player.cpp)
